# What the release is built from (sourced by the release scripts). Changing
# anything here makes new cached roots and libraries.

# The build root: Debian 11, whose C library (2.31) sets the oldest system
# the release runs on.
BUILD_SUITE=bullseye
BUILD_ROOT_PACKAGES=(
  build-essential cmake ninja-build pkg-config zip ccache file dbus-x11
  libgtk-3-dev libsqlite3-dev zlib1g-dev libeasyloggingpp-dev
  dpkg-dev perl autoconf automake libtool ca-certificates
)

# Static libraries from Debian's source packages of this suite (Debian 11
# has OpenSSL 1.1.1 and a curl without the options the program uses).
SOURCE_SUITE=bookworm
OPENSSL_VERSION=3.0.20-1~deb12u2
CURL_VERSION=7.88.1-10+deb12u15
LIBZIP_VERSION=1.7.3-1
TINYXML2_VERSION=9.0.0+dfsg-3.1
# The time stamp the libraries are built with (Debian 12.0's release day).
DEPS_SOURCE_DATE_EPOCH=1686355200
