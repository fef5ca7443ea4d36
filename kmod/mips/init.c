// SPDX-License-Identifier: GPL-2.0
/*
 * /init of the MIPS boot test: a static program, since there is no
 * big-endian MIPS busybox. It loads sdkcore.ko, sdk.ko and poe.ko, drives
 * /dev/poeDev through real ioctls with the MCU simulator on COM2, unloads the
 * modules, prints one line per check and a last line
 *
 *     POE-MIPS-TEST: PASS <n> checks, <k> skipped
 *  or POE-MIPS-TEST: FAIL <m> of <n> checks
 *  or POE-MIPS-TEST: FAIL the checks ended abnormally
 *
 * and restarts the machine (QEMU runs with -no-reboot, so it exits). The
 * host script reads that line.
 *
 * Arguments (after "--" on the kernel command line): "sim" when the
 * simulator serves COM2; without it the checks that need MCU replies are
 * skipped.
 */
#define _GNU_SOURCE
#include <errno.h>
#include <fcntl.h>
#include <stdarg.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/reboot.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/sysmacros.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include "poe/poe_ioctl.h"

#define MODULE_DIR "/lib/modules/poe"
#define DEV_PATH "/dev/poeDev"

#define ARRAY_SIZE(a) (sizeof(a) / sizeof((a)[0]))

static int g_checks;
static int g_failed;
static int g_skipped;
static int g_have_sim;
/*
 * Set when an exchange that needs the MCU failed: the rest would only wait
 * for its timeouts, so they are not run (the test has failed already).
 */
static int g_mcu_silent;

static void out(const char *fmt, ...)
{
	char line[512];
	va_list ap;
	int n;

	va_start(ap, fmt);
	n = vsnprintf(line, sizeof(line), fmt, ap);
	va_end(ap);
	if (n < 0)
		return;
	if ((size_t)n >= sizeof(line))
		n = sizeof(line) - 1;
	(void)write(1, line, (size_t)n);
}

static int check(int ok, const char *what, const char *detail_fmt, ...)
{
	char detail[256] = "";
	va_list ap;

	++g_checks;
	if (!ok) {
		++g_failed;
		va_start(ap, detail_fmt);
		vsnprintf(detail, sizeof(detail), detail_fmt, ap);
		va_end(ap);
	}
	out("CHECK %s: %s%s%s\n", ok ? "ok" : "FAIL", what, ok ? "" : ": ",
	    detail);
	return ok;
}

static void skip(const char *what, const char *why)
{
	++g_skipped;
	out("CHECK skip: %s (%s)\n", what, why);
}

/* ---- kernel interfaces ---------------------------------------------- */

static int load_module(const char *name)
{
	char path[128];
	int fd;
	long rc;

	snprintf(path, sizeof(path), MODULE_DIR "/%s.ko", name);
	fd = open(path, O_RDONLY | O_CLOEXEC);
	if (fd < 0)
		return -errno;
	rc = syscall(SYS_finit_module, fd, "", 0);
	rc = rc == 0 ? 0 : -errno;
	close(fd);
	return (int)rc;
}

static int unload_module(const char *name)
{
	return syscall(SYS_delete_module, name, O_NONBLOCK) == 0 ? 0 : -errno;
}

/* Reads a whole small file into buf; returns the length or -1. */
static ssize_t read_file(const char *path, char *buf, size_t len)
{
	int fd = open(path, O_RDONLY | O_CLOEXEC);
	size_t got = 0;

	if (fd < 0)
		return -1;
	while (got + 1 < len) {
		ssize_t n = read(fd, buf + got, len - 1 - got);

		if (n <= 0)
			break;
		got += (size_t)n;
	}
	buf[got] = '\0';
	close(fd);
	return (ssize_t)got;
}

/* The kernel log, read from /dev/kmsg from the last mark on. */
static int g_kmsg = -1;

static void kmsg_open(void)
{
	g_kmsg = open("/dev/kmsg", O_RDONLY | O_NONBLOCK | O_CLOEXEC);
}

/* Skips every record written so far. */
static void kmsg_mark(void)
{
	char rec[2048];

	if (g_kmsg >= 0) {
		lseek(g_kmsg, 0, SEEK_END);
		while (read(g_kmsg, rec, sizeof(rec)) > 0)
			;
	}
}

/* Counts the records since the mark whose text contains needle. */
static int kmsg_count(const char *needle)
{
	char rec[2048];
	int count = 0;
	ssize_t n;

	if (g_kmsg < 0)
		return -1;
	while ((n = read(g_kmsg, rec, sizeof(rec) - 1)) > 0 ||
	       (n < 0 && errno == EPIPE)) {
		const char *text;

		/* Overwritten records: go on with the next one. */
		if (n < 0)
			continue;
		rec[n] = '\0';
		text = strchr(rec, ';');
		if (text != NULL && strstr(text + 1, needle) != NULL)
			++count;
	}
	return count;
}

static int poe_major(void)
{
	char buf[4096];
	const char *p;

	if (read_file("/proc/devices", buf, sizeof(buf)) < 0)
		return -1;
	for (p = buf; (p = strstr(p, " poeDev\n")) != NULL; ++p) {
		const char *start = p;

		while (start > buf && start[-1] != '\n')
			--start;
		return atoi(start);
	}
	return -1;
}

/* ---- the control device --------------------------------------------- */

static int g_fd = -1;

struct req {
	poe_ioctl_req_t b;
};

static void req_init(struct req *r, int n, ...)
{
	va_list ap;
	int i;

	memset(r, 0, sizeof(*r));
	va_start(ap, n);
	for (i = 0; i < n; ++i)
		r->b.args[i] = va_arg(ap, uint32_t);
	va_end(ap);
}

/* Issues cmd on r; returns the handler result (negative errno on failure). */
static long req(unsigned long cmd, struct req *r)
{
	long rc = ioctl(g_fd, cmd, &r->b);

	return rc < 0 ? -errno : rc;
}

/* Runs cmd with the given words and checks handler result 0, result word 0. */
static int run_ok(const char *what, unsigned long cmd, struct req *r)
{
	long rc = req(cmd, r);

	return check(rc == 0 && r->b.result == 0, what,
		     "handler %ld, result word %d", rc, (int)r->b.result);
}

static int need(const char *what, int needs_sim)
{
	if (needs_sim && !g_have_sim) {
		skip(what, "no simulator on COM2");
		return 0;
	}
	if (needs_sim && g_mcu_silent) {
		skip(what, "the MCU did not answer before");
		return 0;
	}
	return 1;
}

static void check_unknown_commands(void)
{
	static const unsigned long bad[] = { 0xC0045200ul, 0xC0045228ul };
	size_t i;

	for (i = 0; i < ARRAY_SIZE(bad); ++i) {
		struct req r, before;
		long rc;

		req_init(&r, 3, 0x11111111u, 0x22222222u, 0x33333333u);
		r.b.result = 77;
		before = r;
		rc = req(bad[i], &r);
		check(rc == -ENOTTY && memcmp(&r, &before, sizeof(r)) == 0,
		      bad[i] == 0xC0045200ul ?
			      "0xC0045200 gives -25, block unchanged" :
			      "0xC0045228 gives -25, block unchanged",
		      "handler %ld", rc);
	}
}

static void check_before_registration(void)
{
	struct req r, before;
	long rc;

	req_init(&r, 1, 5u);
	r.b.result = 77;
	before = r;
	rc = req(POE_IOC_STATUS_GET, &r);
	check(rc == 0 && memcmp(&r, &before, sizeof(r)) == 0,
	      "table command before registration returns the block unchanged",
	      "handler %ld, result %d", rc, (int)r.b.result);
}

static void check_bad_address(void)
{
	long rc = ioctl(g_fd, POE_IOC_REGISTER, (void *)16);

	check(rc < 0 && errno == EFAULT,
	      "block at an unmapped address gives -14", "rc %ld errno %d", rc,
	      errno);
}

/* Priorities 0..5 = value, then one port changed, read back with the rest. */
static void check_priority(const char *link, uint32_t value)
{
	char what[128];
	struct req r;
	int p, ok;

	snprintf(what, sizeof(what), "port priority set and read back over %s",
		 link);
	if (!need(what, 1))
		return;
	req_init(&r, 3, 0x3Fu, 0u, value);
	if (!run_ok("priority of ports 0 to 5 set", POE_IOC_PORT_PRIORITY_SET,
		    &r)) {
		g_mcu_silent = 1;
		return;
	}
	req_init(&r, 3, 0x02u, 0u, value == 1 ? 3u : 1u);
	if (!run_ok("priority of port 1 set", POE_IOC_PORT_PRIORITY_SET, &r))
		return;
	req_init(&r, 2, 0x3Fu, 0u);
	if (!run_ok("priority of ports 0 to 5 read", POE_IOC_PORT_PRIORITY_GET,
		    &r))
		return;
	ok = 1;
	for (p = 0; p < 64; ++p) {
		uint32_t want = p >= 6 ? 0u :
				p == 1 ? (value == 1 ? 3u : 1u) :
					 value;
		uint32_t got = POE_IOCTL_WORD(r.b, 12 + 4 * p);

		if (got != want) {
			ok = 0;
			check(0, what, "port %d reads %u, expected %u", p, got,
			      want);
			break;
		}
	}
	if (ok)
		check(1, what, "");
}

/* Bring-up for product over the link, then the power settings of product. */
static void check_bring_up(const char *link, uint32_t product,
			   uint32_t comm_mode)
{
	char what[128];
	struct req r;

	snprintf(what, sizeof(what), "bring-up over %s (product %u)", link,
		 product);
	if (!need(what, 0))
		return;
	req_init(&r, 3, product, comm_mode, 0x3Cu);
	run_ok(what, POE_IOC_SMI_INIT, &r);

	snprintf(what, sizeof(what), "power settings of product %u over %s",
		 product, link);
	if (!need(what, 1))
		return;
	req_init(&r, 1, product);
	if (!run_ok(what, POE_IOC_INIT, &r))
		g_mcu_silent = 1;
}

/* Two processes issuing requests at once, each checking its own results. */
static void check_concurrent(void)
{
	pid_t kids[2];
	int i, ok = 1;

	if (!need("two processes at once", 1))
		return;
	for (i = 0; i < 2; ++i) {
		kids[i] = fork();
		if (kids[i] == 0) {
			int n, bad = 0;

			for (n = 0; n < 50; ++n) {
				struct req r;

				req_init(&r, 2, 1u << i, 0u);
				if (req(POE_IOC_PORT_PRIORITY_GET, &r) != 0 ||
				    r.b.result != 0)
					++bad;
			}
			_exit(bad == 0 ? 0 : 1);
		}
	}
	for (i = 0; i < 2; ++i) {
		int st = 0;

		if (kids[i] < 0 || waitpid(kids[i], &st, 0) != kids[i] ||
		    !WIFEXITED(st) || WEXITSTATUS(st) != 0)
			ok = 0;
	}
	check(ok, "two processes issue 50 requests each at once",
	      "a child failed");
}

static void run_checks(void)
{
	static const char *const modules[] = { "sdkcore", "sdk", "poe" };
	struct req r;
	size_t i;
	int major, rc;

	kmsg_open();
	kmsg_mark();
	for (i = 0; i < 3; ++i) {
		char what[64];

		rc = load_module(modules[i]);
		snprintf(what, sizeof(what), "%s.ko loads", modules[i]);
		if (!check(rc == 0, what, "finit_module: %s", strerror(-rc)))
			return;
	}
	check(kmsg_count("Customized PoE Driver Initialized") == 1,
	      "load message printed once", "not found in /dev/kmsg");

	major = poe_major();
	if (!check(major > 0, "poeDev listed in /proc/devices", "no entry"))
		return;
	unlink(DEV_PATH);
	if (!check(mknod(DEV_PATH, S_IFCHR | 0600,
			 makedev((unsigned int)major, 0)) == 0,
		   "/dev/poeDev made from the major", "mknod: %s",
		   strerror(errno)))
		return;
	g_fd = open(DEV_PATH, O_RDWR | O_CLOEXEC);
	if (!check(g_fd >= 0, "/dev/poeDev opens", "open: %s", strerror(errno)))
		return;

	check_unknown_commands();
	check_before_registration();
	check_bad_address();
	req_init(&r, 0);
	r.b.result = 55;
	run_ok("command 1 registers the table", POE_IOC_REGISTER, &r);

	check_bring_up("I2C", 9, 1);
	check_priority("I2C", 2);
	check_bring_up("the UART", 19, 0);
	check_priority("the UART", 1);
	check_concurrent();

	close(g_fd);
	g_fd = -1;
	kmsg_mark();
	rc = unload_module("poe");
	check(rc == 0, "poe unloads", "delete_module: %s", strerror(-rc));
	check(kmsg_count("Customized PoE Driver Exit") == 1,
	      "unload message printed once", "not found in /dev/kmsg");
	rc = unload_module("sdk");
	check(rc == 0, "sdk unloads", "delete_module: %s", strerror(-rc));
	rc = unload_module("sdkcore");
	check(rc == 0, "sdkcore unloads", "delete_module: %s", strerror(-rc));
}

int main(int argc, char **argv)
{
	int i;
	pid_t kid;
	int st = 0;

	for (i = 1; i < argc; ++i) {
		if (strcmp(argv[i], "sim") == 0)
			g_have_sim = 1;
	}
	mount("proc", "/proc", "proc", 0, NULL);
	mount("sysfs", "/sys", "sysfs", 0, NULL);
	mount("devtmpfs", "/dev", "devtmpfs", 0, NULL);
	out("POE-MIPS-TEST: start (%s)\n",
	    g_have_sim ? "simulator on COM2" : "no simulator");

	/*
	 * The checks run in a child so that the kernel reports the deepest
	 * stack use of that process when it exits (DEBUG_STACK_USAGE).
	 */
	kid = fork();
	if (kid == 0) {
		out("POE-MIPS-TEST: checks in pid %d\n", (int)getpid());
		run_checks();
		if (g_failed == 0 && g_checks > 0) {
			out("POE-MIPS-TEST: PASS %d checks, %d skipped\n",
			    g_checks, g_skipped);
			_exit(0);
		}
		out("POE-MIPS-TEST: FAIL %d of %d checks\n", g_failed,
		    g_checks);
		_exit(1);
	}
	if (kid < 0 || waitpid(kid, &st, 0) != kid || !WIFEXITED(st))
		out("POE-MIPS-TEST: FAIL the checks ended abnormally\n");
	sync();
	reboot(RB_AUTOBOOT);
	for (;;)
		pause();
}
