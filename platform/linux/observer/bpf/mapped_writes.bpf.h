/* Writes through shared writable mappings: a process that changes a file by storing into a
 * MAP_SHARED, PROT_WRITE mapping makes no system call. The kernel lets it store into a page only
 * after a write fault on that page (the first store after the page was mapped, or after the file
 * system wrote it back and protected it again), and that fault runs in the faulting task. At the
 * fault's successful end (fexit of handle_mm_fault) a WRITE record names the file, the process and
 * the page: `offset` is where the page begins in the file, `requested` and the result the bytes of
 * it inside the file (a page, less at the file's end). The bytes the process then stores lie
 * within that range; the record carries none (none are written yet), and further stores into the
 * same page until its next write-back fault no more. Marked VESK_OBS_FLAG_MAPPED with source 4.
 *
 * Private mappings (copy-on-write: the file never changes), read-only shared mappings and
 * anonymous memory give nothing; a fault that failed or will be retried gives nothing either. */
#ifndef VESK_OBS_MAPPED_WRITES_BPF_H
#define VESK_OBS_MAPPED_WRITES_BPF_H

#include "syscall_context.bpf.h"

/* Not in BTF: the kernel's mm constants. */
#define VESK_VM_WRITE 0x2ul
#define VESK_VM_SHARED 0x8ul
#define VESK_FAULT_FLAG_WRITE 0x1u
/* VM_FAULT_ERROR, VM_FAULT_RETRY and VM_FAULT_COMPLETED: no page became writable here (or, for
 * the last two, the fault let go of the mapping and ran again or elsewhere). */
#define VESK_VM_FAULT_NOT_DONE (0x0001 | 0x0002 | 0x0010 | 0x0020 | 0x0040 | 0x0800 | 0x0400 | 0x4000)

SEC("fexit/handle_mm_fault")
int BPF_PROG(vesk_mapped_write, struct vm_area_struct *vma, unsigned long address, unsigned int flags,
             struct pt_regs *regs, vm_fault_t result)
{
    if (!(flags & VESK_FAULT_FLAG_WRITE) || (result & VESK_VM_FAULT_NOT_DONE))
        return 0;
    unsigned long vm_flags = VESK_BTF(vma, vm_flags);
    if ((vm_flags & (VESK_VM_SHARED | VESK_VM_WRITE)) != (VESK_VM_SHARED | VESK_VM_WRITE))
        return 0;
    struct file *file = VESK_BTF(vma, vm_file);
    if (!file || vesk_is_host())
        return 0;
    struct task_struct *task = vesk_current_task();
    struct vesk_rec r;
    struct vesk_place p;
    vesk_locate_file(&p, file);
    if (!p.in || vesk_excluded())
        return 0;
    vesk_u64 page = page_size;
    vesk_u64 offset = (VESK_BTF(vma, vm_pgoff) * page) + ((address - VESK_BTF(vma, vm_start)) & ~(page - 1));
    vesk_s64 size = VESK_FIELD(file, file, f_inode, i_size);
    vesk_u64 length = (vesk_s64)offset >= size ? 0 : (vesk_u64)(size - (vesk_s64)offset);
    if (length > page)
        length = page;
    if (vesk_begin(&r, task, VESK_OBS_WRITE, sizeof(struct vesk_obs_transfer), 0, (vesk_s64)length))
        return 0;
    vesk_set_flag(&r, VESK_OBS_FLAG_MAPPED);
    struct vesk_obs_transfer *t = vesk_fixed(&r);
    vesk_fill_file(&t->target, file, -1);
    t->offset = offset;
    t->requested = length;
    t->source = 4;
    vesk_emit_walk(&r, VESK_OBS_SEC_PATH, &p, 0);
    vesk_submit(&r);
    return 0;
}

#endif
