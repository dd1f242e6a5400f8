#!/usr/bin/env bash
# The masking and line filter fuzzer, 30 s by default (see tests/support/fuzz.sh).
#   run_mask_fuzz.sh SOURCE_ROOT THIS_DIR OUTPUT_DIR
set -euo pipefail
src=$1 here=$2 out=$3
mkdir -p "$out/corpus"
printf '\x01Winter-2024-Fax-Office-Kestrova-Secret-XYZ\x00a@b.c' >"$out/corpus/seed-plain"
# Found by this fuzzer: a secret whose form-encoding starts inside a percent escape of the text
# ("%35%12%01Wi" holds "12%01Wi").
base64 -d >"$out/corpus/seed-escape" <<<'MTIBV2lceaTn/////6jtXFxcXBxcLlxcMiUzNSUxMiUwMVdpG1szMRtbbTqF/1xtXAAtS5DqOQEwYAAALg=='
# Found by this fuzzer: a quoted-printable soft break before CR LF, which was dropped twice (once for
# each of the two characters), taking the "=" of an escape with it.
base64 -d >"$out/corpus/seed-softbreak" <<<'LAEAAGBgAFx+HFwuXFyPJVwcXC5cXI8lMzUyJTAxV+kK//+o7VxcXFwcXC5cXDIlMzElNS5qXTIAAFIzMQ=='
printf '\x00\x1b[31m\xc2\x85\xe2\x80\xae 535-5.7.8 AGFAYi5jAFdpbnRlci0yMDI0LUZheC1PZm\r\n5.7.8 ZpY2U=' >"$out/corpus/seed-reply"
exec bash "$here/../support/fuzz.sh" "$out" 30 2048 "$src/secrets:$src/common:$src/mailsender" "$here/mask_fuzz.cpp" \
  "$src/secrets/withhold_secrets.cpp" "$src/secrets/line_filter.cpp" "$src/common/base64.cpp" "$src/mailsender/mail_format.cpp"
