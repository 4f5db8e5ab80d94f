/* Writes through shared writable mappings: a process that changes a file by storing into a
 * MAP_SHARED, PROT_WRITE mapping makes no system call. The kernel lets it store into a page only
 * after a write fault on that page (the first store after the page was mapped, or after the file
 * system wrote it back and protected it again), and the fault runs in the storing task. The
 * user-mode page fault's tracepoint (exceptions:page_fault_user, x86) gives the address and whether
 * the fault is a write; the mapping at that address (bpf_find_vma) tells a shared writable mapping
 * of a file on a volume. The WRITE record names the file, the process and the page: `offset` is
 * where the page begins in the file, `requested` and the result the bytes of it inside the file
 * (a page, less at the file's end; a page wholly beyond the end gives nothing: the store faults).
 * The bytes the process then stores lie within that range; the record carries none (none are
 * stored yet), and further stores into the same page until its next write-back fault give no
 * more. Marked VESK_OBS_FLAG_MAPPED with source 4.
 *
 * Private mappings (copy-on-write: the file never changes), read-only shared mappings and
 * anonymous memory give nothing. Stores the kernel makes into a mapping for the process (a read(2)
 * into a mapped buffer) fault in kernel mode and are not seen. Where the kernel has no such
 * tracepoint (arm64) or no bpf_find_vma (before 5.17), the loader leaves the program out. */
#ifndef VESK_OBS_MAPPED_WRITES_BPF_H
#define VESK_OBS_MAPPED_WRITES_BPF_H

#include "syscall_context.bpf.h"

/* Not in BTF: the kernel's mm and x86 page-fault constants. */
#define VESK_VM_WRITE 0x2ul
#define VESK_VM_SHARED 0x8ul
#define VESK_X86_PF_WRITE 0x2ul

struct vesk_mapped_page {
    vesk_u64 address;
    vesk_u64 page;
    struct file *file;  /* NULL: not a shared writable mapping of a file */
    vesk_u64 offset;
};

static long vesk_mapped_page_of(struct task_struct *task, struct vm_area_struct *vma, void *context)
{
    struct vesk_mapped_page *m = context;
    unsigned long vm_flags = VESK_BTF(vma, vm_flags);
    if ((vm_flags & (VESK_VM_SHARED | VESK_VM_WRITE)) != (VESK_VM_SHARED | VESK_VM_WRITE))
        return 0;
    m->file = VESK_BTF(vma, vm_file);
    m->offset = VESK_BTF(vma, vm_pgoff) * m->page + ((m->address - VESK_BTF(vma, vm_start)) & ~(m->page - 1));
    return 0;
}

SEC("tp_btf/page_fault_user")
int BPF_PROG(vesk_mapped_write, unsigned long address, struct pt_regs *regs, unsigned long error_code)
{
    if (!(error_code & VESK_X86_PF_WRITE) || vesk_is_host())
        return 0;
    struct vesk_mapped_page m = {.address = address, .page = page_size};
    if (bpf_find_vma(bpf_get_current_task_btf(), address, vesk_mapped_page_of, &m, 0) != 0 || !m.file)
        return 0;
    struct file *file = m.file;
    struct vesk_place p;
    vesk_locate_file(&p, file);
    if (!p.in || vesk_excluded())
        return 0;
    vesk_s64 size = VESK_FIELD(file, file, f_inode, i_size);
    if ((vesk_s64)m.offset >= size)
        return 0;
    vesk_u64 length = (vesk_u64)(size - (vesk_s64)m.offset);
    if (length > m.page)
        length = m.page;
    struct vesk_rec r;
    if (vesk_begin(&r, vesk_current_task(), VESK_OBS_WRITE, sizeof(struct vesk_obs_transfer), 0, (vesk_s64)length))
        return 0;
    vesk_set_flag(&r, VESK_OBS_FLAG_MAPPED);
    struct vesk_obs_transfer *t = vesk_fixed(&r);
    vesk_fill_file(&t->target, file, -1);
    t->offset = m.offset;
    t->requested = length;
    t->source = 4;
    vesk_emit_walk(&r, VESK_OBS_SEC_PATH, &p, 0);
    vesk_submit(&r);
    return 0;
}

#endif
