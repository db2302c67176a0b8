#pragma once
// How a job-layer operation ended. The numbers are those of the C API's
// QVN_E_* codes (the table in include/qvn/qvn.h; capi/qvn.cpp ties the two
// with static_assert), so a front end can hand them on unchanged.
namespace qvn_job {

enum class Status : int {
    Ok = 0,
    InvalidJson = 1,     // not valid JSON, too deep, or the top level is not an object
    JobIndex = 2,        // no job with that index
    NoOut = 3,           // a file render without a usable "out"
    TooLong = 4,         // more frames than a WAV header can describe
    BufferTooSmall = 5,  // the caller's buffer holds fewer frames than the job
    OutOfMemory = 6,     // an allocation failed
    WriteFailed = 7,     // the output could not be created or written
    Stopped = 8,         // the caller's sink asked to stop
    ReadFailed = 9,      // the job file could not be opened or read
    BadArgument = 10,    // a null or unusable argument
    Refused = 11,        // an output that would destroy an input or name another path
    Internal = 12,       // an unexpected failure (an exception of no known kind)
};

// How many statuses there are; the C API checks this and every value against
// its status table.
constexpr int kStatusCount = 13;

}  // namespace qvn_job
