// SPDX-License-Identifier: GPL-2.0
/*
 * Offsets of the sk_buff fields the module uses, turned into skb_layout.h
 * at build time (as the kernel makes asm-offsets.h), for the module's view
 * of the kernel's sk_buff in module/platform/kernel.h.
 */
#include <linux/kbuild.h>
#include <linux/skbuff.h>

void velmar_skb_layout(void);

void velmar_skb_layout(void)
{
	OFFSET(VELMAR_SKB_NEXT, sk_buff, next);
	OFFSET(VELMAR_SKB_LEN, sk_buff, len);
	OFFSET(VELMAR_SKB_MARK, sk_buff, mark);
}
