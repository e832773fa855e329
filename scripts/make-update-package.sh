#!/usr/bin/env bash
# Makes the signed update package of a build, for the class server's
# /downloads/:
#
#   make-update-package.sh --version V --key SECRET_KEY --url-base URL --out DIR
#                          [--build DIR] [--notes TEXT]
#
# writes into DIR (made when missing):
#   orvane-V-linux-MACHINE.tar.zst          the package: a zstd-compressed tar
#       of orvane, orvane-read, orvane-confine and orvane-git (without debugging symbols)
#       and resources/runtimes.tar.gz and resources/runtimes.json, by their
#       paths in the program's folder
#   orvane-V-linux-MACHINE.tar.zst.minisig  its minisign signature by
#       SECRET_KEY (minisign asks for the key's password when it has one)
#   latest.json  the manifest offering V for linux-MACHINE (this machine's):
#       {"version","notes","pub_date","platforms":{"linux-MACHINE":
#        {"url":"URL/<package>","signature":"<base64 of the .minisig>"}}}
#
# The build folder (default: build/ of the repository) must hold the three
# programs and resources/; the runtimes archive is packed as it is, never
# made again. The version is MAJOR.MINOR.PATCH.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)

version= key= url_base= out= build=$top/build notes=
usage() {
  echo "usage: $0 --version V --key SECRET_KEY --url-base URL --out DIR [--build DIR] [--notes TEXT]" >&2
  exit 2
}
while [ $# -gt 0 ]; do
  [ $# -ge 2 ] || usage
  case "$1" in
    --version) version=$2 ;;
    --key) key=$2 ;;
    --url-base) url_base=${2%/} ;;
    --out) out=$2 ;;
    --build) build=$2 ;;
    --notes) notes=$2 ;;
    *) usage ;;
  esac
  shift 2
done
[ -n "$version" ] && [ -n "$key" ] && [ -n "$url_base" ] && [ -n "$out" ] || usage
[[ "$version" =~ ^[0-9]{1,9}\.[0-9]{1,9}\.[0-9]{1,9}$ ]] || { echo "version $version is not MAJOR.MINOR.PATCH" >&2; exit 2; }
[ -f "$key" ] || { echo "no secret key at $key" >&2; exit 1; }
for tool in strip zstd minisign jq; do
  command -v "$tool" >/dev/null || { echo "$tool is missing (scripts/install-deps.sh installs it)" >&2; exit 1; }
done

programs=(orvane orvane-read orvane-confine orvane-git)
resources=(runtimes.tar.gz runtimes.json)
for program in "${programs[@]}"; do
  [ -x "$build/$program" ] || { echo "$build/$program is missing: build first" >&2; exit 1; }
done
for resource in "${resources[@]}"; do
  [ -f "$build/resources/$resource" ] || { echo "$build/resources/$resource is missing: build first" >&2; exit 1; }
done

platform=linux-$(uname -m)
name=orvane-$version-$platform.tar.zst
mkdir -p "$out"
stage=$(mktemp -d)
trap 'rm -rf "$stage"' EXIT

# The programs without their symbols; the resources by link (tar follows the
# links, so the large archive is read once, never copied).
for program in "${programs[@]}"; do
  strip -o "$stage/$program" "$build/$program"
  chmod 0755 "$stage/$program"
done
mkdir "$stage/resources"
for resource in "${resources[@]}"; do
  ln -s "$(realpath "$build/resources/$resource")" "$stage/resources/$resource"
done
tar -C "$stage" --dereference --format=gnu --owner=0 --group=0 --numeric-owner --sort=name \
  -cf - "${programs[@]}" resources | zstd -q -T0 -12 -o "$out/$name.part"
mv -f "$out/$name.part" "$out/$name"

rm -f "$out/$name.minisig"
minisign -S -s "$key" -m "$out/$name" -t "orvane $version $platform" >/dev/null
signature=$(base64 -w0 "$out/$name.minisig")
jq -n --arg version "$version" --arg notes "$notes" --arg date "$(date -u +%Y-%m-%dT%H:%M:%SZ)" \
  --arg platform "$platform" --arg url "$url_base/$name" --arg signature "$signature" \
  '{version: $version, notes: $notes, pub_date: $date,
    platforms: {($platform): {url: $url, signature: $signature}}}' >"$out/latest.json.part"
mv -f "$out/latest.json.part" "$out/latest.json"
echo "$out/$name ($(stat -c %s "$out/$name") bytes), $out/$name.minisig, $out/latest.json"
