/* Instruction counter for programs run under qemu-arm (user mode), as a TCG
 * plugin of QEMU's plugin API version 1 (QEMU 7.2). Debian ships neither the
 * plugin header nor a plugin, so the few entry points used are declared here.
 * Built with the host compiler as a shared object:
 *
 *   qemu-arm -plugin file=qemu_insn_count.so,out=FILE[,period_ms=200] PROGRAM...
 *
 * Counts the guest instructions each guest thread (vCPU) executes: every
 * translated block adds its instruction count to its thread's counter when
 * it runs. A thread of its own (all signals blocked: they are the guest's)
 * appends "SECONDS TOTAL" to FILE every period_ms, SECONDS from
 * CLOCK_REALTIME as `date +%s.%N` prints it, so that a script can take the
 * instructions of a window of its own and leave start-up out. At exit it
 * appends "exit TOTAL" and "thread INDEX COUNT" per thread that ran.
 */
#include <pthread.h>
#include <signal.h>
#include <stdbool.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

/* The plugin API, version 1, as far as it is used here. */
typedef uint64_t qemu_plugin_id_t;
struct qemu_plugin_tb;
typedef struct qemu_info_t qemu_info_t; /* not looked into */
enum qemu_plugin_cb_flags { QEMU_PLUGIN_CB_NO_REGS };
typedef void (*qemu_plugin_vcpu_tb_trans_cb_t)(qemu_plugin_id_t id, struct qemu_plugin_tb* tb);
typedef void (*qemu_plugin_vcpu_udata_cb_t)(unsigned int vcpu_index, void* userdata);
typedef void (*qemu_plugin_udata_cb_t)(qemu_plugin_id_t id, void* userdata);
void qemu_plugin_register_vcpu_tb_trans_cb(qemu_plugin_id_t id, qemu_plugin_vcpu_tb_trans_cb_t cb);
size_t qemu_plugin_tb_n_insns(const struct qemu_plugin_tb* tb);
void qemu_plugin_register_vcpu_tb_exec_cb(struct qemu_plugin_tb* tb, qemu_plugin_vcpu_udata_cb_t cb,
                                          enum qemu_plugin_cb_flags flags, void* userdata);
void qemu_plugin_register_atexit_cb(qemu_plugin_id_t id, qemu_plugin_udata_cb_t cb, void* userdata);
void qemu_plugin_outs(const char* string);

#define PLUGIN_EXPORT __attribute__((visibility("default")))
PLUGIN_EXPORT int qemu_plugin_version = 1;
PLUGIN_EXPORT int qemu_plugin_install(qemu_plugin_id_t id, const qemu_info_t* info, int argc, char** argv);

/* One counter per vCPU index. In user mode each guest thread is a vCPU; an
 * index is handed out again only after its thread ended, so each counter has
 * one writer at a time and the sampling thread reads it without a lock. An
 * inline add to one shared counter would lose the adds of threads that run
 * at the same time. */
#define MAX_THREADS 1024
static uint64_t counts[MAX_THREADS];
static uint64_t overflowed; /* blocks of threads beyond MAX_THREADS */
static FILE* out;
static long period_ms = 200;

static void on_block(unsigned int vcpu, void* insns) {
  uint64_t* counter = vcpu < MAX_THREADS ? &counts[vcpu] : &overflowed;
  __atomic_store_n(counter, __atomic_load_n(counter, __ATOMIC_RELAXED) + (uintptr_t)insns, __ATOMIC_RELAXED);
}

static void on_translate(qemu_plugin_id_t id, struct qemu_plugin_tb* tb) {
  (void)id;
  qemu_plugin_register_vcpu_tb_exec_cb(tb, on_block, QEMU_PLUGIN_CB_NO_REGS,
                                       (void*)(uintptr_t)qemu_plugin_tb_n_insns(tb));
}

static uint64_t total(void) {
  uint64_t sum = __atomic_load_n(&overflowed, __ATOMIC_RELAXED);
  for (int i = 0; i < MAX_THREADS; i++) sum += __atomic_load_n(&counts[i], __ATOMIC_RELAXED);
  return sum;
}

static void* sample(void* unused) {
  (void)unused;
  const struct timespec period = {period_ms / 1000, (period_ms % 1000) * 1000000L};
  for (;;) {
    nanosleep(&period, NULL);
    struct timespec now;
    clock_gettime(CLOCK_REALTIME, &now);
    fprintf(out, "%lld.%09ld %llu\n", (long long)now.tv_sec, now.tv_nsec, (unsigned long long)total());
    fflush(out);
  }
  return NULL;
}

static void on_exit_report(qemu_plugin_id_t id, void* unused) {
  (void)id;
  (void)unused;
  fprintf(out, "exit %llu\n", (unsigned long long)total());
  for (int i = 0; i < MAX_THREADS; i++) {
    if (counts[i] != 0) fprintf(out, "thread %d %llu\n", i, (unsigned long long)counts[i]);
  }
  fflush(out);
}

int qemu_plugin_install(qemu_plugin_id_t id, const qemu_info_t* info, int argc, char** argv) {
  (void)info;
  const char* path = NULL;
  for (int i = 0; i < argc; i++) {
    if (strncmp(argv[i], "out=", 4) == 0) path = argv[i] + 4;
    else if (strncmp(argv[i], "period_ms=", 10) == 0) period_ms = atol(argv[i] + 10);
    else {
      qemu_plugin_outs("qemu_insn_count: arguments: out=FILE [period_ms=N]\n");
      return -1;
    }
  }
  if (path == NULL || period_ms <= 0 || (out = fopen(path, "a")) == NULL) {
    qemu_plugin_outs("qemu_insn_count: needs out=FILE (writable) and period_ms > 0\n");
    return -1;
  }
  /* The sampler must never take a guest signal: QEMU's handler expects a vCPU thread. */
  sigset_t all, old;
  sigfillset(&all);
  pthread_sigmask(SIG_SETMASK, &all, &old);
  pthread_t sampler;
  const bool started = pthread_create(&sampler, NULL, sample, NULL) == 0;
  pthread_sigmask(SIG_SETMASK, &old, NULL);
  if (!started) return -1;
  pthread_detach(sampler);
  qemu_plugin_register_vcpu_tb_trans_cb(id, on_translate);
  qemu_plugin_register_atexit_cb(id, on_exit_report, NULL);
  return 0;
}
