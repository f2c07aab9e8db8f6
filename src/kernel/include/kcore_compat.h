/*
 * The few types and error numbers that a driver's core needs, from the kernel when it is
 * built into a module and from the C library when it is built for user space.
 */
#ifndef KCORE_COMPAT_H
#define KCORE_COMPAT_H

#ifdef __KERNEL__
#include <linux/types.h>
#include <linux/errno.h>
#else
#include <errno.h>
#include <stddef.h>
#include <stdint.h>
typedef uint8_t u8;
typedef uint16_t u16;
typedef uint32_t u32;
typedef uint64_t u64;
#endif

/* How a core's log line is to be written. */
enum kcore_log {
	KCORE_LOG_ERR,		/* plain kernel log, error level */
	KCORE_LOG_INFO,		/* plain kernel log, information level */
	KCORE_LOG_DEV_ERR,	/* on the device, error level */
	KCORE_LOG_DEV_WARN,	/* on the device, warning level */
	KCORE_LOG_DEV_INFO,	/* on the device, information level */
};

#endif
