#pragma once

namespace ZT {

// Where the resources that call the service queue their work: one strand of one pool, so that
// the page's service calls run one at a time in the order they were asked for. The application
// controller creates both before it installs the resources.
constexpr const char* kTesselJobPool = "job.pool.tessel";
constexpr const char* kTesselJobStrand = "job.strand.tessel";

}  // namespace ZT
