// Reference sender: the same signals as the client, paced only by a
// zero-length sleep after each one, as the client was before it waited
// for the server to take every signal.
#include <csignal>
#include <cstdlib>

#include <unistd.h>

static void send(int pid, int sig)
{
	kill(pid, sig);
	usleep(0);
}

int main(int ac, char **av)
{
	if (ac != 3)
		return 1;
	int pid = atoi(av[1]);
	send(pid, SIGUSR2);
	const unsigned char *s = reinterpret_cast<const unsigned char *>(av[2]);
	do
		for (int bit = 7; bit >= 0; bit--)
			send(pid, (*s >> bit & 1) ? SIGUSR2 : SIGUSR1);
	while (*s++ != '\0');
	return 0;
}
