#include "app/startup.h"

int main(int argc, char** argv) { return fenmar::app::start(argc, argv); }
