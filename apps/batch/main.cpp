#include "apps/batch/batch.h"

int main(int argc, char** argv) { return qvn_batch::run(argc, argv); }
