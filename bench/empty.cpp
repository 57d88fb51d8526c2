// The start-up floor: a program that does nothing.
int main()
{
}
