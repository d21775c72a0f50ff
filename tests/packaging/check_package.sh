#!/usr/bin/env bash
# check_package.sh BUILD_DIR SOURCE_DIR: builds the .deb with cpack from an up-to-date build and
# holds it to what Debian asks of a package: lintian with no error and no warning, the
# changelog's newest entry naming the package's version, no opener program among its
# dependencies, the share module where the program looks for it, and every screenshot the
# metainfo shows carried in the package. Exits 77 (skipped) where lintian is not installed.
set -euo pipefail
build_dir=$1
source_dir=$2
if ! command -v lintian >/dev/null || ! command -v dpkg-parsechangelog >/dev/null; then
  echo "lintian or dpkg-parsechangelog is not installed: the package is not checked"
  exit 77
fi
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
(cd "$build_dir" && cpack -G DEB -B "$work" >"$work/cpack.log") || { cat "$work/cpack.log"; exit 1; }
deb=$(ls "$work"/*.deb)
echo "package: $(basename "$deb")"
dpkg-deb --field "$deb" Package Version Depends Recommends Suggests

status=0
package_version=$(dpkg-deb --field "$deb" Version)
changelog_version=$(dpkg-parsechangelog -l "$source_dir/debian/changelog" -S Version)
if [ "$package_version" != "$changelog_version" ]; then
  echo "FAIL: the package is version $package_version, the newest entry of debian/changelog is $changelog_version"
  status=1
fi
if dpkg-deb --field "$deb" Depends Recommends Suggests | grep -q 'xdg-utils'; then
  echo "FAIL: the package still asks for xdg-utils"
  status=1
fi
# The metainfo names its screenshots by the address they are published at; the package carries
# the same images under their own names.
dpkg-deb -x "$deb" "$work/root"
metainfo=$(ls "$work"/root/usr/share/metainfo/*.metainfo.xml)
for image in $(grep -o '<image[^>]*>[^<]*' "$metainfo" | sed 's/.*>//'); do
  if [ ! -f "$work/root/usr/share/zelvan-extractor/screenshots/$(basename "$image")" ]; then
    echo "FAIL: the metainfo shows $image, which the package does not carry"
    status=1
  fi
done
# The window loads its share module from a folder named relative to its own (the program
# holds that name): the package carries the module there.
module=$(cd "$work/root" && find . -name zelvan-share.so | head -n 1)
if [ -z "$module" ]; then
  echo "FAIL: the package carries no share module (zelvan-share.so)"
  status=1
elif ! strings "$work/root/usr/bin/zelvan-extractor" |
    grep -xF "$(realpath -m --relative-to="$work/root/usr/bin" "$work/root/$(dirname "$module")")" >/dev/null; then
  echo "FAIL: the program does not look for its share module where the package puts it ($module)"
  status=1
fi
# --allow-root: CI runs as root. Info and pedantic tags are shown but do not fail.
lintian --allow-root --fail-on error,warning --info --tag-display-limit 0 "$deb" || status=1
exit $status
