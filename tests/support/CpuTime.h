#pragma once
// Processor time used so far, for the benchmarks' share of the processor.

namespace nq480::platform {

double ThreadCpuSeconds();   // by the calling thread
double ProcessCpuSeconds();  // by every thread of this process

}  // namespace nq480::platform
