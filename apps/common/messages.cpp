/*
 * Keeps the program name for messages, which is "qvn" until setProgramName runs. Every message
 * goes to standard error as "NAME: text", and the error helpers return the exit status that
 * matches each kind of error.
 */
#include "apps/common/messages.h"

#include <cstdio>
#include <cstring>

namespace qvn_apps {

namespace {

std::string& nameSlot() {
    // A function-local static is built on first use, so the name can be read even while other
    // static objects are being constructed.
    static std::string name = "qvn";
    return name;
}

}  // namespace

void setProgramName(const std::string& name) { nameSlot() = name; }

const std::string& programName() { return nameSlot(); }

const char* releaseVersion() { return QVN_PROGRAM_VERSION; }

void printError(const std::string& what) {
    std::fprintf(stderr, "%s: %s\n", programName().c_str(), what.c_str());
}

int usageError(const std::string& why) {
    // A usage error points to --help under the current program name.
    printError(why + " (" + programName() + " --help lists the options)");
    return 2;
}

int runtimeError(const std::string& what) {
    printError(what);
    return 1;
}

std::string withReason(const std::string& what, int error) {
    return what + ": " + std::strerror(error);
}

}  // namespace qvn_apps
