// client <server pid> <text>: sends the text to the server, one bit per signal.
#include <csignal>
#include <cstring>

#include "client.hpp"
#include "libzkx.hpp"

bool zk_fail(const char *format, ...)
{
	va_list ap;

	va_start(ap, format);
	zk_vdprintline(2, format, ap);
	va_end(ap);
	return false;
}

void zk_char2signal(int pid, char c)
{
	for (int i = 8; i > 0; i--)
		zk_send(pid, (static_cast<unsigned char>(c) >> (i - 1) & 1) ? SIGUSR2 : SIGUSR1);
}

// The process id that the arguments name, or 0 with the reason said.
static int zk_argument(int ac, char **av)
{
	if (ac != 3)
		zk_fail("usage: client <server pid> <text>\n");
	else if (!zk_isnum(av[1]) || zk_atoi(av[1]) <= 0)
		zk_fail("client: not a process id: \"%s\"\n", av[1]);
	else
		return zk_atoi(av[1]);
	return 0;
}

// The text, then its zero byte, each signal once the last is out of the way;
// an interrupt or a failed send ends the text early. An interrupted client
// ends by its signal, which says why.
static bool zk_send_text(int pid, const char *text)
{
	zk_send(pid, SIGUSR2);
	for (const char *s = text; *s != '\0' && zk_interrupted() == 0 && zk_may_send(); s++)
		zk_char2signal(pid, *s);
	zk_char2signal(pid, 0);
	bool taken = zk_wait_taken();
	if (taken || zk_interrupted() != 0)
		return taken;
	if (zk_send_error() != 0)
		return zk_fail("client: cannot signal process %d: %s\n", pid, strerror(zk_send_error()));
	return zk_fail("client: process %d exited before it took the text\n", pid);
}

int main(int ac, char **av)
{
	bool waited;

	// Its output is its own: a reader that has gone is a failure to report, not a death.
	signal(SIGPIPE, SIG_IGN);
	int pid = zk_argument(ac, av);
	if (pid <= 0 || !zk_take_hold(pid)) {
		zk_printf("Argument error !");
		return 1;
	}
	if (!zk_take_turn(&waited))
		return 1;
	if (!zk_hold_again(waited)) {
		zk_printf("Argument error !");
		return 1;
	}
	zk_catch_interrupts();
	zk_pace_begin();
	bool sent = zk_send_text(pid, av[2]);
	bool handled = sent && zk_wait_handled();
	if (zk_interrupted() != 0)
		zk_end_by(zk_interrupted());
	if (sent && !handled)
		zk_fail("client: process %d exited before it printed the text\n", pid);
	return handled ? 0 : 1;
}
