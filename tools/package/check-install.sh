#!/usr/bin/env bash
# check-install.sh BUILD_DIR APP_ID PACKAGE VERSION
#
# Installs the build into a temporary prefix (`cmake --install --prefix`) and checks the layout:
# exactly the expected files with the expected modes, icons whose pixel size matches their theme
# folder, a desktop entry whose Exec and Icon are installed, a metainfo that launches that entry,
# and a changelog and manual pages of this VERSION; appstreamcli, where installed, validates the
# tree. The prefix is removed afterwards.
set -euo pipefail

[[ $# -eq 4 ]] || { echo "usage: check-install.sh BUILD_DIR APP_ID PACKAGE VERSION" >&2; exit 2; }
build=$1 id=$2 package=$3 version=$4

prefix=$(mktemp -d "${TMPDIR:-/tmp}/dm-install.XXXXXX")
trap 'rm -rf -- "$prefix"' EXIT
cmake --install "$build" --prefix "$prefix" >"$prefix.log" 2>&1 || { cat "$prefix.log"; rm -f "$prefix.log"; exit 1; }
rm -f "$prefix.log"

sizes=(16 22 24 32 48 64 128 256 512)
declare -A expected=(
    [bin/devicemanager]=755
    [bin/devicemanager-cli]=755
    [share/applications/$id.desktop]=644
    [share/metainfo/$id.metainfo.xml]=644
    [share/icons/hicolor/scalable/apps/$id.svg]=644
    [share/man/man1/devicemanager.1.gz]=644
    [share/man/man1/devicemanager-cli.1.gz]=644
    [share/doc/$package/copyright]=644
    [share/doc/$package/changelog.gz]=644
    [share/lintian/overrides/$package]=644
)
for size in "${sizes[@]}"; do
    expected[share/icons/hicolor/${size}x${size}/apps/$id.png]=644
done

failed=0
fail() { echo "FAIL: $*"; failed=1; }

while IFS= read -r -d '' path; do
    file=${path#"$prefix"/}
    if [[ -z ${expected[$file]:-} ]]; then
        fail "unexpected file $file"
    elif [[ $(stat -c %a "$path") != "${expected[$file]}" ]]; then
        fail "$file has mode $(stat -c %a "$path"), expected ${expected[$file]}"
    fi
done < <(find "$prefix" \( -type f -o -type l \) -print0)
for file in "${!expected[@]}"; do
    [[ -f $prefix/$file ]] || fail "missing $file"
done

# Width and height are the big-endian words at bytes 16 and 20 of a PNG (its IHDR chunk).
for size in "${sizes[@]}"; do
    png=$prefix/share/icons/hicolor/${size}x${size}/apps/$id.png
    [[ -f $png ]] || continue
    if [[ $(head -c 8 "$png" | od -An -tx1 | tr -d ' \n') != 89504e470d0a1a0a ]]; then
        fail "${png#"$prefix"/} is not a PNG"
        continue
    fi
    read -r w h < <(od -An -tu1 -j16 -N8 "$png" | awk '{print $1*16777216+$2*65536+$3*256+$4, $5*16777216+$6*65536+$7*256+$8}')
    [[ $w == "$size" && $h == "$size" ]] || fail "${png#"$prefix"/} is ${w}x${h}"
done
svg=$prefix/share/icons/hicolor/scalable/apps/$id.svg
[[ ! -f $svg ]] || grep -q '<svg ' "$svg" || fail "${svg#"$prefix"/} is not an SVG document"

desktop=$prefix/share/applications/$id.desktop
if [[ -f $desktop ]]; then
    exec_line=$(sed -n 's/^Exec=\([^ ]*\).*/\1/p' "$desktop")
    [[ -x $prefix/bin/$exec_line ]] || fail "the desktop entry runs '$exec_line', which is not installed in bin"
    icon=$(sed -n 's/^Icon=//p' "$desktop")
    [[ $icon == "$id" ]] || fail "the desktop entry's icon is '$icon', the icons are installed as $id"
fi
metainfo=$prefix/share/metainfo/$id.metainfo.xml
if [[ -f $metainfo ]]; then
    grep -q "<id>$id</id>" "$metainfo" || fail "the metainfo's id is not $id"
    grep -q "<launchable type=\"desktop-id\">$id.desktop</launchable>" "$metainfo" \
        || fail "the metainfo does not launch $id.desktop"
fi

# The validator's view of the installed tree: the metainfo together with the desktop entry it names.
if command -v appstreamcli >/dev/null; then
    appstreamcli validate-tree --no-net "$prefix" || fail "appstreamcli validate-tree rejects the installed files"
fi

changelog=$prefix/share/doc/$package/changelog.gz
if [[ -f $changelog ]]; then
    first=$(gzip -dc "$changelog" | head -n 1)
    [[ $first == "$package ($version) "* ]] || fail "the changelog starts with '$first', not $package ($version)"
fi
for program in devicemanager devicemanager-cli; do
    manual=$prefix/share/man/man1/$program.1.gz
    [[ -f $manual ]] || continue
    gzip -dc "$manual" | head -n 1 | grep -q "\"Device Manager $version\"" \
        || fail "the manual page of $program is not that of version $version"
done

[[ $failed -eq 0 ]] && echo "install layout as expected: ${#expected[@]} files"
exit $failed
