// client <server pid> <text>: sends the text to the server, one bit per signal.
#include <csignal>
#include <cstring>

#include "client.hpp"
#include "libzkx.hpp"

void zk_char2signal(int pid, char c)
{
	for (int i = 8; i > 0; i--)
		zk_send(pid, (static_cast<unsigned char>(c) >> (i - 1) & 1) ? SIGUSR2 : SIGUSR1);
}

// The process id that the arguments name, or 0 with the reason said.
static int zk_argument(int ac, char **av)
{
	if (ac != 3) {
		zk_dprintf(2, "usage: client <server pid> <text>\n");
		return 0;
	}
	if (!zk_isnum(av[1]) || zk_atoi(av[1]) <= 0) {
		zk_dprintf(2, "client: not a process id: \"%s\"\n", av[1]);
		return 0;
	}
	return zk_atoi(av[1]);
}

int main(int ac, char **av)
{
	// Its output is its own: a reader that has gone is a failure to report, not a death.
	signal(SIGPIPE, SIG_IGN);
	int pid = zk_argument(ac, av);
	if (pid <= 0 || !zk_take_hold(pid)) {
		zk_printf("Argument error !");
		return 1;
	}
	if (!zk_take_turn())
		return 1;
	if (!zk_hold_again()) {
		zk_printf("Argument error !");
		return 1;
	}
	zk_catch_interrupts();
	zk_pace_begin();
	zk_send(pid, SIGUSR2);
	for (const char *s = av[2]; *s != '\0' && zk_interrupted() == 0 && zk_sending(); s++)
		zk_char2signal(pid, *s);
	zk_char2signal(pid, 0);
	bool sent = zk_sending();
	bool handled = sent && zk_wait_taken() && zk_wait_handled();
	if (zk_interrupted() != 0)
		zk_end_by(zk_interrupted());
	if (zk_server.error != 0)
		zk_dprintf(2, "client: cannot signal process %d: %s\n", pid, strerror(zk_server.error));
	else if (!sent)
		zk_dprintf(2, "client: process %d exited before it took the text\n", pid);
	else if (!handled)
		zk_dprintf(2, "client: process %d exited before it printed the text\n", pid);
	return handled ? 0 : 1;
}
