#!/usr/bin/env bash
# The library and the programs as the build makes them (and the package ships
# them) call the C library's file functions with 64-bit offsets and inode
# numbers (stat64, open64, ...), never the 32-bit ones, which fail on files
# past 2 GiB and on files whose inode number is above 2^32 (EOVERFLOW). A
# 32-bit build only.
# Usage: large-files.sh FILE... (the library and the programs)
set -u
status=0
# The functions that have a 64-bit twin in glibc's i386 ABI.
narrow='^(open|openat|creat|fopen|freopen|tmpfile|stat|fstat|lstat|fstatat|__xstat|__fxstat|__lxstat|__fxstatat|statfs|fstatfs|statvfs|fstatvfs|lseek|truncate|ftruncate|readdir|readdir_r|scandir|alphasort|glob|globfree|ftw|nftw|mmap|pread|pwrite|preadv|pwritev|fseeko|ftello|fgetpos|fsetpos|fcntl|lockf|posix_fadvise|posix_fallocate|fallocate|sendfile|mkstemp|mkostemp|getrlimit|setrlimit|prlimit)$'
for program in "$@"; do
    calls=$(readelf --dyn-syms -W "$program" | awk '$7 == "UND" {sub(/@.*/, "", $8); print $8}' | grep -E "$narrow")
    if [ -n "$calls" ]; then
        echo "FAIL: ${program##*/} calls the 32-bit file functions:" $calls
        status=1
    fi
done
[ "$status" = 0 ] && echo "large files: $# files call the 64-bit file functions only"
exit "$status"
