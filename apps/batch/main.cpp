#include "apps/batch/batch.h"
#include "output/interrupt_cleanup.h"

int main(int argc, char** argv) {
    // SIGINT, SIGTERM, SIGHUP and SIGPIPE remove the temporaries of the outputs
    // being written.
    qvn_job::installInterruptCleanup();
    return qvn_batch::run(argc, argv);
}
