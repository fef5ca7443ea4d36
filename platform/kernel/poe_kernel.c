// SPDX-License-Identifier: GPL-2.0
/*
 * The platform seam of the driver core, implemented with Linux calls: the
 * module entry points, the control device's file operations, the locks, the
 * log, user-memory copies, allocation and the character device. Every
 * decision (load order, unwinding, the ioctl dispatcher) is made by the core;
 * each function here wraps one kernel facility.
 */
#include <linux/cdev.h>
#include <linux/fs.h>
#include <linux/kernel.h>
#include <linux/module.h>
#include <linux/mutex.h>
#include <linux/printk.h>
#include <linux/ratelimit.h>
#include <linux/sched/signal.h>
#include <linux/slab.h>
#include <linux/uaccess.h>

#include "platform/kernel/poe_compat.h"
#include "platform/platform.h"
#include "poe/poe_ioctl.h"

/*
 * The command values are spelled out in poe_ioctl.h; they are
 * _IOWR('R', nr, 4 bytes).
 */
_Static_assert(_IOWR('R', POE_IOCTL_FIRST, int32_t) == POE_IOC_REGISTER,
	       "first command value");
_Static_assert(_IOWR('R', POE_IOCTL_LAST, int32_t) ==
	       POE_IOC_PORT_DISCONNECT_TYPE_GET, "last command value");
_Static_assert(POE_IOCTL_CMD(POE_IOCTL_LAST) ==
	       POE_IOC_PORT_DISCONNECT_TYPE_GET, "command range");

/* The core's error numbers are the kernel's, returned as they are. */
_Static_assert(POE_EPERM == EPERM && POE_ENOMEM == ENOMEM &&
	       POE_EFAULT == EFAULT && POE_ENODEV == ENODEV &&
	       POE_EINVAL == EINVAL && POE_ENOTTY == ENOTTY, "error numbers");

MODULE_LICENSE("GPL");
MODULE_DESCRIPTION("PoE Mapper Driver Module");
/* Kbuild passes the project version, the one poectl --version prints. */
MODULE_VERSION(POE_VERSION_STRING);

module_param_named(seq_rotate, g_poeSeqRotate, byte, 0444);
MODULE_PARM_DESC(seq_rotate,
		 "1: a fresh sequence number in byte 1 of each request, for firmware that echoes it (default 0: always 0)");

/* The device record: the control device's cdev and nothing else. */
struct poe_plat_dev {
	struct cdev cdev;
};

/*
 * The locks, ready from the moment the module is loaded and never
 * re-initialised. I2C_bus_semaphore is held for one whole MCU exchange; it
 * keeps the name the switch software knows it by, but is a mutex, as are
 * the others: each has one holder, who releases it, and as mutexes they
 * are seen by lockdep. None is exported.
 */
DEFINE_MUTEX(I2C_bus_semaphore);
static DEFINE_MUTEX(poe_ext_param_semaphore);
static DEFINE_MUTEX(poe_led_semaphore);
static DEFINE_MUTEX(poe_link_state_lock);

static struct mutex *const poe_locks[POE_LOCK_COUNT] = {
	[POE_LOCK_BUS] = &I2C_bus_semaphore,
	[POE_LOCK_EXT_PARAM] = &poe_ext_param_semaphore,
	[POE_LOCK_LED] = &poe_led_semaphore,
	[POE_LOCK_LINK] = &poe_link_state_lock,
};

static int poe_open(struct inode *inode, struct file *file)
{
	file->private_data =
		container_of(inode->i_cdev, struct poe_plat_dev, cdev);
	return 0;
}

static int poe_release(struct inode *inode, struct file *file)
{
	return 0;
}

static int poe_mmap(struct file *file, struct vm_area_struct *vma)
{
	return 0;
}

/*
 * The dispatcher works on module globals only; the file is passed through,
 * with whether it was opened for writing: the dispatcher refuses the commands
 * that change anything to a file that was not.
 */
static long poe_unlocked_ioctl(struct file *file, unsigned int cmd,
			       unsigned long arg)
{
	return poe_ioctl(file, cmd, arg, (file->f_mode & FMODE_WRITE) != 0);
}

/*
 * The block holds no pointers and the same 516 bytes in either ABI, and the
 * command values encode the same for 32-bit callers, so a 32-bit process on
 * a 64-bit kernel is served by the same handler once its pointer argument is
 * widened: compat_ptr_ioctl, present on every kernel the module builds for
 * (since 5.5), and NULL where the kernel has no 32-bit ABI.
 */
static const struct file_operations g_poeDev_Fops = {
	.owner = THIS_MODULE,
	.unlocked_ioctl = poe_unlocked_ioctl,
	.compat_ioctl = compat_ptr_ioctl,
	.mmap = poe_mmap,
	.open = poe_open,
	.release = poe_release,
};

void poe_plat_vlog(const char *fmt, va_list ap)
{
	vprintk(fmt, ap);
}

/* One state for every line that reports a failed exchange. */
static DEFINE_RATELIMIT_STATE(poe_log_ratelimit,
			      POE_LOG_FAILURE_INTERVAL_S * HZ,
			      POE_LOG_FAILURE_BURST);

void poe_plat_vlog_ratelimited(const char *fmt, va_list ap)
{
	if (__ratelimit(&poe_log_ratelimit))
		vprintk(fmt, ap);
}

void poe_plat_lock(enum poe_plat_lock_id id)
{
	mutex_lock(poe_locks[id]);
}

void poe_plat_unlock(enum poe_plat_lock_id id)
{
	mutex_unlock(poe_locks[id]);
}

/* Only a fatal signal ends the wait: -EINTR, with the lock not taken. */
int poe_plat_lock_killable(enum poe_plat_lock_id id)
{
	return mutex_lock_killable(poe_locks[id]) != 0;
}

int poe_plat_fatal_signal_pending(void)
{
	return fatal_signal_pending(current);
}

int poe_plat_copy_from_user(void *dst, unsigned long user_src, size_t len)
{
	const void __user *src = (const void __user *)user_src;

	if (!access_ok(src, len))
		return 1;
	return copy_from_user(dst, src, len) != 0;
}

int poe_plat_copy_to_user(unsigned long user_dst, const void *src, size_t len)
{
	void __user *dst = (void __user *)user_dst;

	if (!access_ok(dst, len))
		return 1;
	return copy_to_user(dst, src, len) != 0;
}

void *poe_plat_zalloc(size_t len)
{
	return kzalloc(len, GFP_KERNEL);
}

void poe_plat_free(void *ptr)
{
	kfree(ptr);
}

int poe_plat_chrdev_alloc(uint32_t *major)
{
	dev_t dev;
	int rc = alloc_chrdev_region(&dev, 0, 1, "poeDev");

	if (rc == 0)
		*major = MAJOR(dev);
	return rc;
}

void poe_plat_chrdev_release(uint32_t major)
{
	unregister_chrdev_region(MKDEV(major, 0), 1);
}

struct poe_plat_dev *poe_plat_dev_alloc(void)
{
	return kzalloc(sizeof(struct poe_plat_dev), GFP_KERNEL);
}

void poe_plat_dev_free(struct poe_plat_dev *dev)
{
	kfree(dev);
}

void poe_plat_cdev_init(struct poe_plat_dev *dev)
{
	cdev_init(&dev->cdev, &g_poeDev_Fops);
	dev->cdev.owner = THIS_MODULE;
	dev->cdev.ops = &g_poeDev_Fops;
}

int poe_plat_cdev_add(struct poe_plat_dev *dev, uint32_t major)
{
	return cdev_add(&dev->cdev, MKDEV(major, 0), 1);
}

void poe_plat_cdev_del(struct poe_plat_dev *dev)
{
	cdev_del(&dev->cdev);
}

/*
 * The load and unload entries. module_init() aliases init_module to a
 * function of this file, so the core's entry points are reached through
 * these two.
 */
static int __init poe_module_init(void)
{
	return custom_poe_mapper_module_init();
}

static void __exit poe_module_exit(void)
{
	custom_poe_mapper_module_exit();
}

module_init(poe_module_init);
module_exit(poe_module_exit);
