// Platform services are declared in platform/*.h and implemented in platform/linux/.
