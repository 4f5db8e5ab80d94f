/* How the programs reach the kernel: the same source builds two objects.
 *
 * The newest (the default) reads kernel objects with plain loads: the current task as a BTF
 * pointer (bpf_get_current_task_btf, 5.11), kernel pointers held as integers cast back to BTF
 * pointers (the bpf_rdonly_cast kfunc, 6.2), the syscall's registers from bpf_task_pt_regs (5.15),
 * and loops as bpf_loop callbacks (5.17), each verified once.
 *
 * The older one (VESK_OBS_OLDER_KERNELS, for kernels from 5.8 with BTF) reads every field with
 * CO-RE relocated bpf_probe_read_kernel (BPF_CORE_READ), finds the registers at the top of the
 * task's kernel stack, and runs its loops as bounded loops whose steps are global functions,
 * verified once. The records are the same.
 *
 * The loader chooses by probing the running kernel for what the newest needs (kernel_features). */
#ifndef VESK_OBS_KERNEL_ACCESS_BPF_H
#define VESK_OBS_KERNEL_ACCESS_BPF_H

#define VESK_ARROW1(p, a) (p)->a
#define VESK_ARROW2(p, a, b) (p)->a->b
#define VESK_ARROW3(p, a, b, c) (p)->a->b->c
#define VESK_PICK(_1, _2, _3, name, ...) name
#define VESK_ARROW(p, ...) VESK_PICK(__VA_ARGS__, VESK_ARROW3, VESK_ARROW2, VESK_ARROW1, _)(p, __VA_ARGS__)

#ifndef VESK_OBS_OLDER_KERNELS

/* A kernel pointer held as an integer, made a read-only BTF pointer again: fields are then read
 * with plain loads (faults read as zero) instead of one helper call each. */
extern void *bpf_rdonly_cast(const void *obj, __u32 btf_id) __ksym;
#define VESK_KPTR(type, pointer) \
    ((struct type *)bpf_rdonly_cast((const void *)(pointer), bpf_core_type_id_kernel(struct type)))

/* A field (or a chain of up to three) of a kernel object held as an integer. */
#define VESK_FIELD(type, pointer, ...) VESK_ARROW(VESK_KPTR(type, pointer), __VA_ARGS__)
/* ... of an object the verifier already knows by its BTF type (the task, an iterator's file). */
#define VESK_BTF(pointer, ...) VESK_ARROW(pointer, __VA_ARGS__)
#define vesk_current_task() bpf_get_current_task_btf()
/* At most `bound` (a constant) steps of `step` (a bpf_loop callback: 0 goes on, 1 stops), n of
 * them (a runtime value). */
#define VESK_LOOP(bound, n, step) bpf_loop((n), (step), NULL, 0)
#define VESK_STEP static long
#define VESK_GLOBAL_STEP(step)

#else

#define VESK_FIELD(type, pointer, ...) BPF_CORE_READ((struct type *)(pointer), __VA_ARGS__)
#define VESK_BTF(pointer, ...) BPF_CORE_READ(pointer, __VA_ARGS__)
#define vesk_current_task() ((struct task_struct *)bpf_get_current_task())
/* A bounded loop that calls the step as a global function (VESK_GLOBAL_STEP), which the verifier
 * checks once, whatever the number of steps and the ways out of each: loading stays as quick as
 * with bpf_loop (an unrolled walk, checked step by step, took ten times as long). `n` is not
 * compared: each step ends the loop itself when it has nothing left to do. */
#define VESK_LOOP(bound, n, step)                                   \
    do {                                                            \
        for (vesk_u32 vesk_i_ = 0; vesk_i_ < (bound); vesk_i_++) {  \
            if (step##_global(vesk_i_))                             \
                break;                                              \
        }                                                           \
    } while (0)
#define VESK_STEP static __always_inline long
#define VESK_GLOBAL_STEP(step)                   \
    __noinline int step##_global(vesk_u32 index) \
    {                                            \
        return (int)step(index, NULL);           \
    }

#endif

#endif
