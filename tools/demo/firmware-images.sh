#!/usr/bin/env bash
# firmware-images.sh DIR: writes a sample firmware image of each kind that the firmware page takes
# into DIR, for the simulated instruments of the demo lab, and prints their names:
#
#   stratos-2.1.0.updt                         power supplies: bytes sent unchanged to the update port
#   lumen-1.3.0.flash                          beamline instruments and the 1600: Motorola S-records
#                                              over sectors 0 and 1
#   Kapo_Tandem_Communication_DSP_1.6.0.hex    the two DSPs of a bridged bipolar supply: Intel HEX
#   Kapo_Tandem_Control_DSP_1.6.0.hex          with word addresses in the DSP's flash (0x3E8000 on)
#
# The same images every time: the content is counted, not random.

set -euo pipefail

dir=${1:?usage: firmware-images.sh DIR}
mkdir -p -- "$dir"

# Two hex digits per byte of the arguments in $HEX, and their sum modulo 256 in $SUM.
hex_bytes() {
    local byte digits
    HEX=""
    SUM=0
    for byte in "$@"; do
        printf -v digits '%02X' "$byte"
        HEX+=$digits
        SUM=$(((SUM + byte) & 0xFF))
    done
}

# S-record of type $1 with address $2 in $3 bytes, data bytes after that; checksum: the ones'
# complement of the sum of count, address and data.
srecord() {
    local type=$1 address=$2 width=$3
    shift 3
    local -a body=($((width + $# + 1)))
    local i
    for ((i = width - 1; i >= 0; i--)); do
        body+=($(((address >> (8 * i)) & 0xFF)))
    done
    hex_bytes "${body[@]}" "$@"
    printf 'S%s%s%02X\r\n' "$type" "$HEX" $((~SUM & 0xFF))
}

# Intel HEX record of type $1 at address field $2, data bytes after that; checksum: the two's
# complement of the byte sum.
ihex() {
    local type=$1 address=$2
    shift 2
    hex_bytes $# $((address >> 8)) $((address & 0xFF)) "$type" "$@"
    printf ':%s%02X\r\n' "$HEX" $(((256 - SUM) & 0xFF))
}

# $1 bytes of a counted pattern with seed $2, in the array BYTES.
pattern() {
    local i
    BYTES=()
    for ((i = 0; i < $1; i++)); do
        BYTES+=($(((i * 7 + $2 * 31 + (i >> 5)) & 0xFF)))
    done
}

# Power supply: any bytes; 256 KiB of text lines, so that the upload takes a moment.
head -c 262144 < <(yes 'Quarnix demo firmware 2.1.0 for power supplies') >"$dir/stratos-2.1.0.updt"

# Beamline: a header, 256 records of 32 bytes from 0x00F000 (so two 64 KiB sectors are erased),
# the end record.
{
    # shellcheck disable=SC2046
    srecord 0 0 2 $(printf 'LUMEN-1.3.0' | od -An -tu1)
    for ((k = 0; k < 256; k++)); do
        pattern 32 "$k"
        srecord 2 $((0xF000 + k * 32)) 3 "${BYTES[@]}"
    done
    srecord 8 0 3
} >"$dir/lumen-1.3.0.flash"

# DSPs: the upper word address 0x003E, then 64 records of 8 words from 0x8000 (two segments of
# 256 words), the end-of-file record.
dsp_image() { # FILE SEED
    {
        ihex 4 0 0x00 0x3E
        for ((k = 0; k < 64; k++)); do
            pattern 16 $(($2 + k))
            ihex 0 $((0x8000 + k * 8)) "${BYTES[@]}"
        done
        ihex 1 0
    } >"$1"
}
dsp_image "$dir/Kapo_Tandem_Communication_DSP_1.6.0.hex" 1
dsp_image "$dir/Kapo_Tandem_Control_DSP_1.6.0.hex" 101

(cd -- "$dir" && ls -1)
