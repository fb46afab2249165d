#!/usr/bin/env bash
# debian-changelog.sh CHANGELOG_MD PACKAGE MAINTAINER OUTPUT
#
# Writes the application's changelog (resources/changelog_public.md: "## [version] - YYYY-MM-DD"
# entries with "### Added|Changed|Fixed" sections of "- " items and "  - " sub-items) as a
# Debian changelog, compressed with gzip -9n so that the same input gives the same bytes. The
# package is native (no Debian revision), so the file is installed as changelog.gz.
set -euo pipefail

[[ $# -eq 4 ]] || { echo "usage: debian-changelog.sh CHANGELOG_MD PACKAGE MAINTAINER OUTPUT" >&2; exit 2; }
input=$1 package=$2 maintainer=$3 output=$4

# The dates of the entries are days; the Debian format wants a full RFC 5322 time.
rfc_date() { LC_ALL=C date -u -R -d "$1 00:00:00 UTC"; }

text=$(awk -v package="$package" -v maintainer="$maintainer" '
    function flush_item() {
        if (item == "") return
        wrap(item, indent)
        item = ""
    }
    # Wraps `s` at 78 columns: the first line starts with `first`, the others are indented to match.
    function wrap(s, first,    n, words, i, line, pad) {
        pad = first; gsub(/./, " ", pad)
        n = split(s, words, / +/)
        line = first
        for (i = 1; i <= n; i++) {
            if (line != first && length(line) + 1 + length(words[i]) > 78) {
                print line
                line = pad words[i]
            } else {
                line = (line == first) ? line words[i] : line " " words[i]
            }
        }
        print line
    }
    function close_entry() {
        flush_item()
        if (version != "") {
            print ""
            printf " -- %s  @DATE:%s@\n\n", maintainer, date
        }
    }
    /^## \[[^]]+\] - [0-9][0-9][0-9][0-9]-[0-9][0-9]-[0-9][0-9][ \t]*$/ {
        close_entry()
        version = $2; gsub(/[][]/, "", version)
        date = $4
        printf "%s (%s) stable; urgency=medium\n\n", package, version
        next
    }
    version == "" { next }
    /^### / { flush_item(); section = substr($0, 5); next }
    /^- / { flush_item(); item = section ": " substr($0, 3); indent = "  * "; next }
    /^  +- / { flush_item(); item = $0; sub(/^ +- /, "", item); indent = "    - "; next }
    /^[[:space:]]*$/ { next }
    { item = item " " $0; sub(/^ +/, "", item) }
    END { close_entry() }
' "$input")

[[ -n $text ]] || { echo "debian-changelog.sh: no entries in $input" >&2; exit 1; }

# Replace each date marker by its RFC 5322 form.
while [[ $text =~ @DATE:([0-9-]+)@ ]]; do
    text=${text//"${BASH_REMATCH[0]}"/$(rfc_date "${BASH_REMATCH[1]}")}
done

mkdir -p "$(dirname "$output")"
printf '%s\n' "$text" | gzip -9n > "$output.tmp"
mv "$output.tmp" "$output"
