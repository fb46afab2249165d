#!/usr/bin/env bash
# Checks of the desktop entry, the AppStream metainfo and the release history, for the test suite.
#
#   check-metadata.sh desktop FILE              desktop-file-validate: errors and warnings fail,
#                                               hints are printed only
#   check-metadata.sh metainfo FILE             appstreamcli validate --no-net: errors and warnings
#                                               fail, infos and pedantic notes are printed only
#   check-metadata.sh releases SOURCE VERSION   the releases of the metainfo, the entries of the
#                                               changelog shown in the application and the version
#                                               in the About text agree with the project's VERSION
#
# Exits 77 (skipped) when the validator is not installed.
set -euo pipefail

need() {
    command -v "$1" >/dev/null || { echo "$1 is not installed (Debian package $2): skipped"; exit 77; }
}

case ${1:-} in
desktop)
    need desktop-file-validate desktop-file-utils
    status=0
    out=$(desktop-file-validate "$2" 2>&1) || status=$?
    [[ -z $out ]] || printf '%s\n' "$out"
    if [[ $status -ne 0 ]] || grep -qE ': (error|warning): ' <<<"$out"; then
        echo "FAIL: $2 is not a valid desktop entry"
        exit 1
    fi
    ;;
metainfo)
    need appstreamcli appstream
    appstreamcli validate --no-net "$2" || { echo "FAIL: $2 does not validate"; exit 1; }
    ;;
releases)
    source=$2 version=$3
    # "VERSION DATE" per line, newest first, from each source.
    changelog=$(sed -n 's/^## \[\([^]]*\)\] - \([0-9-]*\).*/\1 \2/p' "$source/resources/changelog_public.md")
    metainfo=$(grep -o '<release [^>]*>' "$source/resources/com.quarnix.DeviceManager.metainfo.xml" \
        | sed -n 's/.*version="\([^"]*\)".*date="\([^"]*\)".*/\1 \2/p')
    about=$(sed -n 's/^Version \(.*\)$/\1/p' "$source/resources/about")
    failed=0
    if [[ $changelog != "$metainfo" ]]; then
        echo "FAIL: the metainfo's releases differ from resources/changelog_public.md"
        diff <(printf '%s\n' "$changelog") <(printf '%s\n' "$metainfo") | sed 's/^/  /' || true
        failed=1
    fi
    newest=${changelog%%$'\n'*}
    if [[ ${newest%% *} != "$version" ]]; then
        echo "FAIL: the newest changelog entry is '${newest%% *}', the project's version is $version"
        failed=1
    fi
    if [[ $about != "$version" ]]; then
        echo "FAIL: resources/about says version '$about', the project's version is $version"
        failed=1
    fi
    [[ $failed -eq 0 ]] && echo "releases agree: $(tr '\n' ' ' <<<"$changelog")"
    exit $failed
    ;;
*)
    echo "usage: check-metadata.sh desktop FILE | metainfo FILE | releases SOURCE_DIR VERSION" >&2
    exit 2
    ;;
esac
