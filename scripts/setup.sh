#!/usr/bin/env bash
# Installs every Debian 12 package that building, running and testing the application needs.
# Safe to run again: apt-get skips what is already installed.
set -euo pipefail

packages=(
    # build
    build-essential cmake ninja-build pkg-config
    # libraries
    qt6-base-dev qt6-base-dev-tools libqt6svg6-dev qt6-l10n-tools
    libplist-dev libossp-uuid-dev libmbedtls-dev libsecret-1-dev libblkid-dev libmount-dev libglib2.0-dev zlib1g-dev
    # tests and benchmarks
    libgtest-dev libgmock-dev libbenchmark-dev
    tzdata
    # the tools the application runs
    tar gzip pigz openssl coreutils rsync xorriso util-linux e2fsprogs acl libglib2.0-bin
    # btrfs volumes with subvolumes, and file capabilities, for the tests of what a copy keeps
    btrfs-progs libcap2-bin
    # the outside disc-burning application, driven over D-Bus
    k3b
    # network shares through GVfs, and the private SMB server the share tests start
    gvfs gvfs-backends gvfs-fuse samba smbclient
    # disks of other systems on loop images, through their FUSE drivers (the tests' kernel has none)
    exfatprogs exfat-fuse ntfs-3g dosfstools fusefat
    # keychain, privileges, display for tests
    gnome-keyring dbus dbus-x11 libsecret-tools pkexec sudo xvfb xauth
)

missing=()
for p in "${packages[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
        missing+=("$p")
    fi
done

if [ ${#missing[@]} -gt 0 ]; then
    SUDO=""
    if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
    export DEBIAN_FRONTEND=noninteractive
    $SUDO apt-get update -qq
    $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
