// SPDX-License-Identifier: GPL-2.0
/*
 * Stand-in for the switch chip SDK's I2C and UART drivers. Both carry the
 * MCU traffic over a 16550 serial port (by default COM2 at I/O port 0x2F8;
 * the parameter io names another), polled, as raw bytes: an I2C write sends
 * the 12 request bytes, an I2C read receives 12 reply bytes, the UART calls
 * move one byte each. Nothing is added on the line, so whatever sits on the
 * other end sees exactly the frames the MCU would see.
 *
 * An I2C transfer to a device id other than the one registered with
 * drv_i2c_dev_init is not put on the line and fails as an address that
 * nobody answers. Every receive gives up after a bounded time.
 */
#include <linux/errno.h>
#include <linux/delay.h>
#include <linux/io.h>
#include <linux/ioport.h>
#include <linux/ktime.h>
#include <linux/module.h>
#include <linux/moduleparam.h>
#include <linux/mutex.h>
#include <linux/sched.h>
#include <linux/serial_reg.h>

#include "poe/poe_sdk.h"

#define COM2_PORTS 8

/*
 * The port's I/O base. The kernel's serial driver claims every PC serial
 * port it finds, so a test rig unbinds that driver from this port before
 * loading (poe-sdk-stub.service does it for the port named here).
 */
static unsigned int io = 0x2F8;
module_param(io, uint, 0444);
MODULE_PARM_DESC(io, "I/O base of the 16550 that carries the MCU link (default 0x2f8, COM2)");

/* The 16550's input clock divided by 16: the divisor for a baud rate. */
#define UART_BAUD_BASE 115200

/*
 * Time allowed for a whole 12-byte I2C reply, and for one byte of transmit
 * room. The UART receive gets its timeout from the caller, in milliseconds.
 */
#define I2C_READ_TIMEOUT_MS 100
#define TX_TIMEOUT_MS 20

/* The baud-rate settings drv_uart_baudrate_set accepts. */
static const unsigned int sdk_baud_rates[] = { 9600, 115200 };

static DEFINE_MUTEX(com2_lock);
static bool i2c_registered;
static uint32_t i2c_device_id;

/*
 * Counters for measurements: I2C and UART transfers and the time spent in
 * them on the line (nanoseconds), readable as the module parameter "stats".
 */
static u64 stat_transfers;
static u64 stat_line_ns;

static int stats_get(char *buf, const struct kernel_param *kp)
{
	u64 transfers, line_ns;

	mutex_lock(&com2_lock);
	transfers = stat_transfers;
	line_ns = stat_line_ns;
	mutex_unlock(&com2_lock);
	return sysfs_emit(buf, "transfers=%llu line_ns=%llu\n", transfers,
			  line_ns);
}

static const struct kernel_param_ops stats_ops = {
	.get = stats_get,
};
module_param_cb(stats, &stats_ops, NULL, 0444);
MODULE_PARM_DESC(stats, "transfers on COM2 and the nanoseconds spent in them");

static void com2_setup(unsigned int divisor)
{
	outb(UART_LCR_DLAB, io + UART_LCR);
	outb(divisor & 0xFF, io + UART_DLL);
	outb(divisor >> 8, io + UART_DLM);
	outb(UART_LCR_WLEN8, io + UART_LCR);
	/* Polled: no interrupt sources, OUT2 (the IRQ gate) off. */
	outb(0, io + UART_IER);
	/*
	 * FIFOs on, receive trigger level 14: nothing uses the interrupt, but
	 * an emulated 16550 takes in from its line only up to the trigger level
	 * at a time, so a low level makes a 12-byte reply arrive in many
	 * pieces.
	 */
	outb(UART_FCR_ENABLE_FIFO | UART_FCR_CLEAR_RCVR | UART_FCR_CLEAR_XMIT |
	     UART_FCR_TRIGGER_14, io + UART_FCR);
	outb(UART_MCR_DTR | UART_MCR_RTS, io + UART_MCR);
}

/*
 * Waits until the line status shows one of the bits in mask. The first
 * microseconds are spent spinning, since a reply byte normally follows the
 * request within a millisecond; after that the caller sleeps between looks.
 */
static int com2_wait(u8 mask, unsigned int timeout_ms)
{
	const ktime_t start = ktime_get();
	const ktime_t deadline = ktime_add_ms(start, timeout_ms);
	const ktime_t spin_until = ktime_add_us(start, 200);
	ktime_t now;

	for (;;) {
		if (inb(io + UART_LSR) & mask)
			return 0;
		now = ktime_get();
		if (ktime_after(now, deadline))
			return -ETIMEDOUT;
		if (ktime_before(now, spin_until))
			cpu_relax();
		else
			usleep_range(20, 50);
	}
}

static int com2_put(u8 c)
{
	int rc = com2_wait(UART_LSR_THRE, TX_TIMEOUT_MS);

	if (rc == 0)
		outb(c, io + UART_TX);
	return rc;
}

static int com2_get(u8 *c, unsigned int timeout_ms)
{
	int rc = com2_wait(UART_LSR_DR, timeout_ms);

	if (rc == 0)
		*c = inb(io + UART_RX);
	return rc;
}

/* Bytes left on the line by a reply that came too late belong to no one. */
static void com2_drain(void)
{
	while (inb(io + UART_LSR) & UART_LSR_DR)
		inb(io + UART_RX);
}

static void account(ktime_t start)
{
	stat_transfers++;
	stat_line_ns += ktime_to_ns(ktime_sub(ktime_get(), start));
}

static bool i2c_addressed(uint32_t devId)
{
	return i2c_registered && devId == i2c_device_id;
}

int32_t drv_i2c_dev_init(uint32_t unit, poe_sdk_i2c_dev_t *dev)
{
	if (dev == NULL)
		return -EINVAL;
	mutex_lock(&com2_lock);
	com2_setup(UART_BAUD_BASE / 115200);
	i2c_registered = true;
	i2c_device_id = dev->device_id;
	mutex_unlock(&com2_lock);
	pr_info("sdkcore: i2c unit %u device id %u registered\n", unit,
		dev->device_id);
	return 0;
}
EXPORT_SYMBOL(drv_i2c_dev_init);

int32_t drv_i2c_write(uint32_t unit, uint32_t devId, uint32_t reg,
		      uint8_t *data)
{
	ktime_t start = ktime_get();
	int rc = 0;
	int i;

	mutex_lock(&com2_lock);
	if (!i2c_addressed(devId)) {
		rc = -ENXIO;
		goto out;
	}
	com2_drain();
	for (i = 0; i < POE_MCU_FRAME_LEN && rc == 0; i++)
		rc = com2_put(data[i]);
	account(start);
out:
	mutex_unlock(&com2_lock);
	return rc;
}
EXPORT_SYMBOL(drv_i2c_write);

int32_t drv_i2c_read(uint32_t unit, uint32_t devId, uint32_t reg, uint8_t *data)
{
	ktime_t start = ktime_get();
	ktime_t deadline = ktime_add_ms(start, I2C_READ_TIMEOUT_MS);
	int rc = 0;
	int i;

	mutex_lock(&com2_lock);
	if (!i2c_addressed(devId)) {
		rc = -ENXIO;
		goto out;
	}
	for (i = 0; i < POE_MCU_FRAME_LEN && rc == 0; i++) {
		s64 left_ms = ktime_ms_delta(deadline, ktime_get());

		rc = left_ms < 0 ? -ETIMEDOUT :
			com2_get(&data[i], (unsigned int)left_ms + 1);
	}
	account(start);
out:
	mutex_unlock(&com2_lock);
	return rc;
}
EXPORT_SYMBOL(drv_i2c_read);

int32_t drv_uart_init(uint32_t unit)
{
	mutex_lock(&com2_lock);
	com2_setup(UART_BAUD_BASE / 115200);
	mutex_unlock(&com2_lock);
	pr_info("sdkcore: uart unit %u started\n", unit);
	return 0;
}
EXPORT_SYMBOL(drv_uart_init);

int32_t drv_uart_baudrate_set(uint32_t unit, uint32_t baudrate)
{
	if (baudrate >= ARRAY_SIZE(sdk_baud_rates))
		return -EINVAL;
	mutex_lock(&com2_lock);
	com2_setup(UART_BAUD_BASE / sdk_baud_rates[baudrate]);
	mutex_unlock(&com2_lock);
	pr_info("sdkcore: uart unit %u at %u baud\n", unit,
		sdk_baud_rates[baudrate]);
	return 0;
}
EXPORT_SYMBOL(drv_uart_baudrate_set);

int32_t drv_uart_putc(uint32_t unit, uint8_t c)
{
	ktime_t start = ktime_get();
	int rc;

	mutex_lock(&com2_lock);
	rc = com2_put(c);
	account(start);
	mutex_unlock(&com2_lock);
	return rc;
}
EXPORT_SYMBOL(drv_uart_putc);

/* timeout: milliseconds to wait for the byte. */
int32_t drv_uart_getc(uint32_t unit, uint8_t *c, uint32_t timeout)
{
	ktime_t start = ktime_get();
	int rc;

	if (c == NULL)
		return -EINVAL;
	mutex_lock(&com2_lock);
	rc = com2_get(c, timeout);
	account(start);
	mutex_unlock(&com2_lock);
	return rc;
}
EXPORT_SYMBOL(drv_uart_getc);

static int __init sdkcore_init(void)
{
	/* A 16550 takes eight ports, aligned, in the 16-bit I/O space. */
	if (io < 0x100 || io > 0xFFF8 || io % COM2_PORTS != 0) {
		pr_err("sdkcore: io=0x%x is not the I/O base of a 16550 (0x100-0xfff8, a multiple of 8)\n",
		       io);
		return -EINVAL;
	}
	if (!request_region(io, COM2_PORTS, "sdkcore")) {
		pr_err("sdkcore: I/O ports 0x%x-0x%x are in use (unbind the serial driver from COM2)\n",
		       io, io + COM2_PORTS - 1);
		return -EBUSY;
	}
	com2_setup(UART_BAUD_BASE / 115200);
	com2_drain();
	pr_info("sdkcore: MCU link on COM2 at 0x%x, polled\n", io);
	return 0;
}

static void __exit sdkcore_exit(void)
{
	release_region(io, COM2_PORTS);
}

module_init(sdkcore_init);
module_exit(sdkcore_exit);

MODULE_LICENSE("GPL");
MODULE_DESCRIPTION("Stand-in switch chip SDK core: I2C and UART to the PoE MCU over COM2");
