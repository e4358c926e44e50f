/*
 * Starts qv1: passes the command line to Qv1Main and returns its result.
 */
#include "cli/Qv1Main.h"

int main(int argc, char** argv) {
    return qv1::Qv1Main(argc, argv);
}
