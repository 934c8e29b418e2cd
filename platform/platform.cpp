// Platform services are declared in platform/*.h and implemented in platform/linux/ and
// platform/windows/; a header that only one system has says so at its top.
