// The one way the client waits: it looks, and until what it waits for holds,
// backs off. After a second it says once, on standard error, what it waits for.
#include "client.hpp"
#include "libzkx.hpp"

// Further looks come at once, then with naps that double up to 4 ms, and
// after a second up to 64 ms: a stopped server costs a waiting client next
// to nothing, and the client is back to quick looks with its next wait.
static const int zk_quick_looks = 16;
static const long long zk_second_ns = 1000000000;

long long zk_ns_since(const struct timespec *t)
{
	struct timespec now;

	clock_gettime(CLOCK_MONOTONIC, &now);
	return (static_cast<long long>(now.tv_sec) - t->tv_sec) * zk_second_ns + (now.tv_nsec - t->tv_nsec);
}

zk_wait zk_wait_begin(const char *word)
{
	zk_wait w = {word, 0, 1000, {0, 0}, false};

	clock_gettime(CLOCK_MONOTONIC, &w.since);
	return w;
}

// While what it waits for is under way (a server printing), naps stay this
// short, so that the client notices the end soon after it comes.
void zk_wait_brisk(zk_wait *w)
{
	static const long long zk_brisk_ns = 25000;

	if (w->nap_ns > zk_brisk_ns)
		w->nap_ns = zk_brisk_ns;
}

// Says once, when w has lasted a second, what it waits for; the target was
// last seen in state (0 if not seen).
void zk_wait_say(zk_wait *w, char state)
{
	if (w->said || w->word == nullptr || zk_ns_since(&w->since) < zk_second_ns)
		return;
	w->said = true;
	if (state == 'T' || state == 't')
		zk_dprintline(2, "client: waiting for process %d, which is stopped\n", zk_target.pid);
	else
		zk_dprintline(2, "client: waiting for process %d %s\n", zk_target.pid, w->word);
}

// After a look that did not find what w waits for, where the target was in
// state (0 if the look did not show it). False if the target exited meanwhile.
bool zk_wait_more(zk_wait *w, char state)
{
	if (++w->looks < zk_quick_looks)
		return true;
	long long waited = zk_ns_since(&w->since);
	zk_wait_say(w, state);
	w->looks = zk_quick_looks; // bounded, however long the wait
	bool alive = zk_nap(w->nap_ns);
	long long most = waited < zk_second_ns ? 4000000 : 64000000;
	w->nap_ns = w->nap_ns * 2 < most ? w->nap_ns * 2 : most;
	return alive;
}
