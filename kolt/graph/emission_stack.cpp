/*
 * Chooses the stack that a recursive emission runs on: the caller's for small graphs, else that of
 * a pthread sized by the node count. The caller joins the thread before it returns, so the job can
 * live in the caller's frame.
 */
#include "kolt/graph/emission_stack.h"

#include <pthread.h>

#include <exception>
#include <new>

namespace kolt {

namespace {

// A level of emission takes about 150 bytes in a release build; sanitizers make frames larger.
#if defined(__SANITIZE_ADDRESS__)
constexpr std::size_t kBytesPerNode = 2048;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr std::size_t kBytesPerNode = 2048;
#else
constexpr std::size_t kBytesPerNode = 512;
#endif
#else
constexpr std::size_t kBytesPerNode = 512;
#endif
constexpr std::size_t kBaseBytes = std::size_t{1} << 20;

struct Job {
  const std::function<void()>* work;
  std::exception_ptr failure;
};

void* RunJob(void* argument) {
  Job& job = *static_cast<Job*>(argument);
  try {
    (*job.work)();
  } catch (...) {
    // An exception leaving the thread's start function would end the process, so it is kept for
    // the caller to rethrow after the join.
    job.failure = std::current_exception();
  }
  return nullptr;
}

}  // namespace

void RunWithStackForNodes(std::size_t nodes, const std::function<void()>& work) {
  if (nodes <= kNodesOnCallerStack) return work();
  pthread_attr_t attributes;
  if (pthread_attr_init(&attributes) != 0) throw std::bad_alloc();
  Job job{&work, nullptr};
  pthread_t thread;
  // 10000 nodes at 512 bytes each give 1048576 + 5120000 = 6168576 bytes.
  int failed = pthread_attr_setstacksize(&attributes, kBaseBytes + nodes * kBytesPerNode);
  if (failed == 0) failed = pthread_create(&thread, &attributes, RunJob, &job);
  pthread_attr_destroy(&attributes);
  if (failed != 0) throw std::bad_alloc();
  pthread_join(thread, nullptr);
  if (job.failure) std::rethrow_exception(job.failure);
}

}  // namespace kolt
