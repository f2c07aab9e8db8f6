/*
 * Kernel side of a core's log: one formatted line on the kernel log, plain or on the
 * device, at the level the core asks for. Modules only.
 */
#ifndef KCORE_GLUE_H
#define KCORE_GLUE_H

#include <linux/device.h>
#include <linux/printk.h>

#include "kcore_compat.h"

static inline void kcore_vlog(struct device *dev, enum kcore_log how, struct va_format *vaf)
{
	switch (how) {
	case KCORE_LOG_ERR:
		pr_err("%pV", vaf);
		break;
	case KCORE_LOG_INFO:
		pr_info("%pV", vaf);
		break;
	case KCORE_LOG_DEV_ERR:
		dev_err(dev, "%pV", vaf);
		break;
	case KCORE_LOG_DEV_WARN:
		dev_warn(dev, "%pV", vaf);
		break;
	default:
		dev_info(dev, "%pV", vaf);
		break;
	}
}

#endif
