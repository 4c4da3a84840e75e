# Cross build for 64-bit Arm Linux with Debian's aarch64-linux-gnu toolchain and
# the arm64 multiarch packages (dpkg --add-architecture arm64). Tests run
# through qemu-user.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(CMAKE_C_COMPILER aarch64-linux-gnu-gcc)
set(CMAKE_CXX_COMPILER aarch64-linux-gnu-g++)
set(CMAKE_LIBRARY_ARCHITECTURE aarch64-linux-gnu)

# ARMv8-A with the crypto extension: Highway's static NEON target needs AES
# (GCC 12 refuses to inline its NEON code otherwise). Every 64-bit Arm phone
# core this library targets has it.
set(CMAKE_C_FLAGS_INIT "-march=armv8-a+crypto")
set(CMAKE_CXX_FLAGS_INIT "-march=armv8-a+crypto")

# Headers are shared between architectures; libraries and pkg-config files
# come from the arm64 multiarch folders.
set(ENV{PKG_CONFIG_LIBDIR} "/usr/lib/aarch64-linux-gnu/pkgconfig:/usr/share/pkgconfig")
set(ENV{PKG_CONFIG_PATH} "")
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)

# Programs run with the arm64 multiarch loader and C library (libc6:arm64).
# The cross toolchain's own sysroot copy (qemu's -L) is an older glibc that
# hangs in thread start-up under qemu-user.
set(CMAKE_CROSSCOMPILING_EMULATOR qemu-aarch64)
