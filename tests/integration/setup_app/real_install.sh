#!/bin/sh
# A real installation by Setup in a throwaway system: run as root inside
# `unshare -m -p -f --mount-proc` (own mounts, own processes). tmpfs covers the folders a real install writes (/opt,
# /usr/local, /var/lib, /var/log) and /etc is a private copy, so the group
# change and the udev rule never reach the machine; udevadm is a stub that
# records its calls. Setup is walked on a virtual display like a user would,
# then removed with `Setup --remove`.
# $1 build bin directory, $2 this script's directory, $3 scratch directory,
# $4 what to try:
#   install  under root's umask 000: lists the mode of everything Setup wrote
#   admin    the administrator's own files stand where Setup writes, and the
#            desktop user is already in the serial group
#   cancel   the installation is cancelled: /etc and the groups stay as they are
#   full     a scratch root whose drive C: (a 64 KiB tmpfs) claims 2 GiB free:
#            the copy fails with a full disk, answered Abort
# Prints key=value lines for the test to check.
set -u
BIN=$1
HERE=$2
WORK=$3
TRIAL=${4:-install}

mount --make-rprivate / || { echo "namespace=failed"; exit 3; }
for d in /opt /usr/local /var/lib /var/log; do
    mount -t tmpfs -o mode=0755 tmpfs "$d" || { echo "namespace=failed $d"; exit 3; }
done
mkdir -p "$WORK/etc" && cp -a /etc/. "$WORK/etc/" && mount --bind "$WORK/etc" /etc ||
    { echo "namespace=failed /etc"; exit 3; }
mkdir -p /etc/udev/rules.d
echo "namespace=ok"

mkdir -p "$WORK/stub" "$WORK/medium/bin" "$WORK/shots"
cat > "$WORK/stub/udevadm" <<STUB
#!/bin/sh
echo "udevadm \$*" >> "$WORK/udevadm.log"
STUB
chmod 755 "$WORK/stub/udevadm"
cp "$BIN/Setup" "$BIN"/Setup*.rcc "$BIN/License.txt" "$BIN/CDM20600.exe" "$WORK/medium/" 2>/dev/null
cp "$BIN/Tovrin.msi" "$WORK/medium/"
[ -f "$BIN/Lizenz.txt" ] && cp "$BIN/Lizenz.txt" "$WORK/medium/"

if [ "$TRIAL" = full ]; then
    mkdir -p "$WORK/tiny" "$WORK/scratch" && mount -t tmpfs -o size=64k,mode=0755 tmpfs "$WORK/tiny" ||
        { echo "namespace=failed tiny"; exit 3; }
    echo "C fixed free=2G path=$WORK/tiny" > "$WORK/scratch/drives.conf"
    env TOVRIN_SETUP_ROOT="$WORK/scratch" QT_QPA_PLATFORM=xcb LANG=en_US.UTF-8 TOVRIN_SETUP_DESKTOP_USER=nobody \
        xvfb-run -a -s '-screen 0 1024x768x24 -dpi 96 -ac -noreset' \
        sh "$HERE/walk_pages.sh" "$WORK/medium/Setup" "" "$WORK/shots" abort 2>&1 | sed 's/^/walk: /'
    grep -E "^(ERROR|FATALEXIT)" "$WORK/scratch/msi.log" | sed 's/^/msi: /'
    echo "tiny-left=$(find "$WORK/tiny" -mindepth 1 | wc -l)"
    exit 0
fi

state() {  # everything below the folders a real install writes
    find /opt /usr/local /var/lib /var/log /etc/udev/rules.d | sort
}
etc() {  # all of /etc: names, types, modes and contents
    find /etc -printf '%p %y %m %l\n' | sort
    find /etc -type f -exec sha256sum {} + | sort
}
# The tool started from the finish page runs as this desktop user.
USER_NAME=nobody
ADMIN_FILES="/usr/local/bin/tovrin-config /usr/local/share/applications/tovrin-config.desktop
/usr/local/share/icons/hicolor/scalable/apps/tovrin-config.svg /etc/udev/rules.d/99-tovrin-usb-serial.rules"
if [ "$TRIAL" = admin ]; then
    for f in $ADMIN_FILES; do
        mkdir -p "$(dirname "$f")"
        printf '# the administrator'"'"'s own %s\n' "$f" > "$f"
    done
    chmod 755 /usr/local/bin/tovrin-config
    usermod -a -G dialout $USER_NAME
    sha256sum $ADMIN_FILES > "$WORK/admin.sha"
fi
state > "$WORK/before.txt"
etc > "$WORK/etc-before.txt"
grep "^dialout:" /etc/group | sed 's/^/group-before=/'
WALK_MODE=install
DELAY=0
[ "$TRIAL" = cancel ] && { WALK_MODE=cancel; DELAY=1000; }
# Root's umask may be anything: Setup's modes must not depend on it.
[ "$TRIAL" = install ] && umask 000
touch "$WORK/stamp"

export PATH="$WORK/stub:$PATH"
# After the walk, while the display still runs: the groups of the tool the
# finish page started (the pid namespace holds no other).
cat > "$WORK/walk.sh" <<WALK
sh "$HERE/walk_pages.sh" "$WORK/medium/Setup" "" "$WORK/shots" $WALK_MODE
for p in \$(pgrep -f "Tovrin Config.exe"); do
    echo "tool-uid=\$(awk '/^Uid:/ {print \$2}' /proc/\$p/status)"
    echo "tool-groups=\$(awk '/^Groups:/ {\$1=""; print}' /proc/\$p/status)"
    kill \$p
done
WALK
env -u TOVRIN_SETUP_ROOT QT_QPA_PLATFORM=xcb LANG=en_US.UTF-8 TOVRIN_SETUP_DESKTOP_USER=$USER_NAME \
    TOVRIN_MSI_FILE_DELAY_MS=$DELAY \
    xvfb-run -a -s '-screen 0 1024x768x24 -dpi 96 -ac -noreset' sh "$WORK/walk.sh" 2>&1 | sed 's/^/walk: /'
grep "^dialout:" /etc/group | sed 's/^/group-after=/'
etc > "$WORK/etc-walked.txt"
diff "$WORK/etc-before.txt" "$WORK/etc-walked.txt" > /dev/null && echo "etc-after-walk=unchanged"

echo "on-path=$(command -v tovrin-config)"
echo "link=$(readlink /usr/local/bin/tovrin-config)"
for f in /usr/local/share/applications/tovrin-config.desktop \
         /usr/local/share/icons/hicolor/scalable/apps/tovrin-config.svg \
         /etc/udev/rules.d/99-tovrin-usb-serial.rules \
         /var/lib/tovrin-setup/registry.reg /var/lib/tovrin-setup/install.manifest; do
    [ -f "$f" ] && echo "present=$f"
done
desktop-file-validate /usr/local/share/applications/tovrin-config.desktop >/dev/null 2>&1 && echo "desktop-valid=yes"
find /opt -type f | sed 's/^/installed=/'
echo "help-exit=$(QT_QPA_PLATFORM=offscreen tovrin-config --help >/dev/null 2>&1; echo $?)"
state > "$WORK/installed.txt"
# Modes of everything the installation made (links have none of their own).
find /opt /usr/local /var/lib /var/log /etc/udev -newer "$WORK/stamp" ! -type l -printf 'mode=%m %y %p\n'
[ "$TRIAL" = admin ] && sha256sum -c --quiet "$WORK/admin.sha" > /dev/null 2>&1 && echo "admin-after-install=kept"
[ -f /var/log/tovrin-cdm20600.log ] && sed 's/^/cdm: /' /var/log/tovrin-cdm20600.log

"$WORK/medium/Setup" --remove > "$WORK/remove.out" 2>&1
echo "remove-exit=$?"
sed 's/^/remove: /' "$WORK/remove.out"
state > "$WORK/after.txt"
[ "$TRIAL" = admin ] && sha256sum -c --quiet "$WORK/admin.sha" > /dev/null 2>&1 && echo "admin-after-remove=kept"
etc > "$WORK/etc-after.txt"
if diff "$WORK/etc-before.txt" "$WORK/etc-after.txt" > "$WORK/etc-changed.txt"; then
    echo "etc=unchanged"
else
    sed 's/^/etc-changed: /' "$WORK/etc-changed.txt"
fi
if diff "$WORK/before.txt" "$WORK/after.txt" > "$WORK/left.txt"; then
    echo "left=nothing"
else
    sed 's/^/left: /' "$WORK/left.txt"
fi
[ -f "$WORK/udevadm.log" ] && sed 's/^/udevadm: /' "$WORK/udevadm.log"
exit 0
