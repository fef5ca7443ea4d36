// SPDX-License-Identifier: GPL-2.0
/*
 * poe_vmtest32: a 32-bit x86 client of /dev/poeDev, run by poe_vmtest inside
 * the VM test's guest on the 64-bit kernel, so that the control device is
 * reached through the kernel's 32-bit (compat) ioctl path. It is built
 * freestanding and makes its system calls itself (int 0x80), so it needs no
 * 32-bit C library on the build host: gcc -m32 -static -nostdlib.
 *
 * Expects poe_vmtest's state: the table registered and the I2C link of
 * product 9 up. Sets priority 2 on port 40 (poe_vmtest reads it back from
 * the simulator), prints one "ok - " or "not ok - " line per check and exits
 * with the number of failed checks.
 */
#include "poe/poe_ioctl.h"

#define SYS_EXIT 1
#define SYS_WRITE 4
#define SYS_OPEN 5
#define SYS_CLOSE 6
#define SYS_IOCTL 54
#define O_RDONLY_ 0
#define O_RDWR_ 2
#define EPERM_ 1

static long sys3(long nr, long a, long b, long c)
{
	long r;

	__asm__ volatile("int $0x80"
			 : "=a"(r)
			 : "a"(nr), "b"(a), "c"(b), "d"(c)
			 : "memory");
	return r;
}

static unsigned long text_len(const char *s)
{
	unsigned long n = 0;

	while (s[n] != '\0')
		n++;
	return n;
}

static void out(const char *s)
{
	sys3(SYS_WRITE, 1, (long)s, (long)text_len(s));
}

static void out_num(long v)
{
	char buf[24];
	int i = sizeof(buf) - 1;
	unsigned long u = v < 0 ? -(unsigned long)v : (unsigned long)v;

	buf[i] = '\0';
	do {
		buf[--i] = (char)('0' + u % 10);
		u /= 10;
	} while (u != 0);
	if (v < 0)
		buf[--i] = '-';
	out(buf + i);
}

static int failed;

/* One result line: text, then the value the check saw. */
static void check(int ok, const char *text, long seen)
{
	out(ok ? "ok - " : "not ok - ");
	out("32-bit client: ");
	out(text);
	out(" (");
	out_num(seen);
	out(")\n");
	failed += !ok;
}

static poe_ioctl_req_t block;

static void clear(void)
{
	unsigned int i;

	block.result = 77;
	for (i = 0; i < POE_IOCTL_ARG_WORDS; i++)
		block.args[i] = 0;
}

void _start(void)
{
	long fd = sys3(SYS_OPEN, (long)"/dev/poeDev", O_RDWR_, 0);
	long rc;

	check(fd >= 0, "open /dev/poeDev read-write", fd);
	clear();
	POE_IOCTL_WORD(block, 8) = 0xA5A5A5A5u;
	rc = sys3(SYS_IOCTL, fd, POE_IOC_STATUS_GET, (long)&block);
	check(rc == 0 && block.result == 0 && POE_IOCTL_WORD(block, 4) == 0 &&
		      POE_IOCTL_WORD(block, 8) == 0xA5A5A5A5u,
	      "command 12 gives result 0, operStatus 0, W8 untouched; rc",
	      rc);

	clear();
	POE_IOCTL_WORD(block, 8) = 1u << 8; /* port 40 */
	POE_IOCTL_WORD(block, 12) = 2;
	rc = sys3(SYS_IOCTL, fd, POE_IOC_PORT_PRIORITY_SET, (long)&block);
	check(rc == 0 && block.result == 0,
	      "command 18 sets priority 2 on port 40; result", block.result);

	clear();
	POE_IOCTL_WORD(block, 8) = 1u << 8;
	rc = sys3(SYS_IOCTL, fd, POE_IOC_PORT_PRIORITY_GET, (long)&block);
	check(rc == 0 && block.result == 0 &&
		      POE_IOCTL_WORD(block, 12 + 4 * 40) == 2 &&
		      POE_IOCTL_WORD(block, 12 + 4 * 39) == 0,
	      "command 19 reads priority 2 back for port 40 only",
	      (long)POE_IOCTL_WORD(block, 12 + 4 * 40));
	sys3(SYS_CLOSE, fd, 0, 0);

	fd = sys3(SYS_OPEN, (long)"/dev/poeDev", O_RDONLY_, 0);
	clear();
	POE_IOCTL_WORD(block, 8) = 1u << 8;
	POE_IOCTL_WORD(block, 12) = 3;
	rc = sys3(SYS_IOCTL, fd, POE_IOC_PORT_PRIORITY_SET, (long)&block);
	check(rc == -EPERM_ && block.result == 77,
	      "a read-only open: command 18 gives EPERM, block unchanged; rc",
	      rc);
	sys3(SYS_CLOSE, fd, 0, 0);

	sys3(SYS_EXIT, failed, 0, 0);
	for (;;)
		;
}
