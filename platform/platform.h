/*
 * The seam between the driver core and the platform it runs on. The core
 * calls nothing else besides the SDK calls of poe/poe_sdk.h. The kernel
 * implementation (platform/kernel) wraps Linux calls; the user-space one
 * (platform/host) adds fault injection for tests. Neither holds driver logic.
 */
#ifndef POE_PLATFORM_H
#define POE_PLATFORM_H

#include <stdarg.h>
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Writes one kernel log record; fmt carries its own level marker if any. */
void poe_plat_vlog(const char *fmt, va_list ap);

/*
 * The same through one rate limit that every line reporting a failed
 * exchange shares: at most POE_LOG_FAILURE_BURST lines in each interval of
 * POE_LOG_FAILURE_INTERVAL_S seconds, each written as given. The kernel
 * reports the lines it held back once it lets one through again.
 */
#define POE_LOG_FAILURE_BURST 66
#define POE_LOG_FAILURE_INTERVAL_S 5
void poe_plat_vlog_ratelimited(const char *fmt, va_list ap);

/*
 * Sleeping locks with a single holder, released by the thread that took
 * them (kernel mutexes, so that lockdep checks their order). The bus lock is
 * I2C_bus_semaphore; all are ready from module load and never
 * re-initialised.
 */
enum poe_plat_lock_id {
    POE_LOCK_BUS = 0,       /* one MCU exchange */
    POE_LOCK_EXT_PARAM = 1, /* extended-parameter flags and their frame */
    POE_LOCK_LED = 2,       /* read-modify-write of an LED block */
    POE_LOCK_LINK = 3,      /* the published link state: a copy, no sleep */
    POE_LOCK_COUNT = 4
};
void poe_plat_lock(enum poe_plat_lock_id id);
void poe_plat_unlock(enum poe_plat_lock_id id);

/*
 * Callers that are being killed. A process with a fatal signal pending never
 * sees what its request returns, so the core ends the request at its next
 * exchange instead of making the process wait out a silent MCU.
 *
 * poe_plat_lock_killable waits for the lock like poe_plat_lock, but gives up
 * when a fatal signal arrives for the caller: 0 when the lock is held, non-zero
 * when the wait ended without it. poe_plat_fatal_signal_pending is non-zero
 * once the calling process has a fatal signal pending; it never goes back to 0.
 */
__attribute__((warn_unused_result)) int poe_plat_lock_killable(enum poe_plat_lock_id id);
__attribute__((warn_unused_result)) int poe_plat_fatal_signal_pending(void);

/*
 * A core function that expects a lock held says so with POE_ASSERT_HELD.
 * Debug builds of the user-space library check it: the user-space platform
 * aborts, naming file and line, unless the calling thread holds the lock.
 * The kernel module and release builds compile the check away (lockdep
 * checks the kernel's locking on a debug kernel), so only the user-space
 * platform defines poe_plat_assert_held.
 */
void poe_plat_assert_held(enum poe_plat_lock_id id, const char *file, int line);
#ifdef POE_LOCK_CHECKS
#define POE_ASSERT_HELD(id) poe_plat_assert_held((id), __FILE__, __LINE__)
#else
#define POE_ASSERT_HELD(id) ((void)0)
#endif

/* User memory: 0 when every byte was checked and copied, non-zero otherwise. */
int poe_plat_copy_from_user(void *dst, unsigned long user_src, size_t len);
int poe_plat_copy_to_user(unsigned long user_dst, const void *src, size_t len);

/* Zero-filled sleeping allocation; null on failure. */
void *poe_plat_zalloc(size_t len);
void poe_plat_free(void *ptr);

/*
 * The control device. The device record (holding the cdev) is the
 * platform's own type; the core only keeps its address.
 */
struct poe_plat_dev;
/* Reserves one minor of a dynamic major named "poeDev": 0 or a negative errno. */
int poe_plat_chrdev_alloc(uint32_t *major);
void poe_plat_chrdev_release(uint32_t major);
/* Allocates the zero-filled device record; null on failure. */
struct poe_plat_dev *poe_plat_dev_alloc(void);
void poe_plat_dev_free(struct poe_plat_dev *dev);
/* Initialises the record's cdev with the device's file operations. */
void poe_plat_cdev_init(struct poe_plat_dev *dev);
/* Registers the cdev for (major, 0), count 1: 0 or a negative errno. */
int poe_plat_cdev_add(struct poe_plat_dev *dev, uint32_t major);
void poe_plat_cdev_del(struct poe_plat_dev *dev);

/* Error numbers the core returns through the platform (Linux values). */
#define POE_EPERM 1
#define POE_ENOMEM 12
#define POE_EFAULT 14
#define POE_ENODEV 19
#define POE_EINVAL 22
#define POE_ENOTTY 25

/*
 * Module parameter seq_rotate, set at load and read-only after: when
 * non-zero, byte 1 of every request that carries the sequence byte gets a
 * fresh number on each try, and the reply must echo it. For firmware that
 * echoes byte 1; off (0) by default, when byte 1 is always 0.
 */
extern uint8_t g_poeSeqRotate;

/* Core entry points called by the platform. */
int custom_poe_mapper_module_init(void);
void custom_poe_mapper_module_exit(void);
/*
 * One control-device request. writable: the file was opened for writing;
 * without it, the commands that change anything are refused with EPERM.
 */
long poe_ioctl(void *file, unsigned int cmd, unsigned long arg, int writable);

#ifdef __cplusplus
}
#endif

#endif /* POE_PLATFORM_H */
