/*
 * Hands the command line to front() and exits with its status.
 */
#include "app/front.h"

int main(int argc, char** argv) { return fenmar::app::front(argc, argv); }
