# Results of pcre2's configure checks for x86_64-w64-mingw32 (GCC 12, Debian 12), recorded from
# a full configure: seeding them spares scripts/windows-deps the check compilations.
set(HAVE_ATTRIBUTE_UNINITIALIZED "1" CACHE INTERNAL "")
set(HAVE_BCOPY "" CACHE INTERNAL "")
set(HAVE_DIRENT_H "1" CACHE INTERNAL "")
set(HAVE_MEMFD_CREATE "" CACHE INTERNAL "")
set(HAVE_MEMMOVE "1" CACHE INTERNAL "")
set(HAVE_REALPATH "" CACHE INTERNAL "")
set(HAVE_SECURE_GETENV "" CACHE INTERNAL "")
set(HAVE_STRERROR "1" CACHE INTERNAL "")
set(HAVE_SYS_STAT_H "1" CACHE INTERNAL "")
set(HAVE_SYS_TYPES_H "1" CACHE INTERNAL "")
set(HAVE_UNISTD_H "1" CACHE INTERNAL "")
set(HAVE_WINDOWS_H "1" CACHE INTERNAL "")
