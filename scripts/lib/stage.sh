# shellcheck shell=bash
# Builds a tree and stages its install the way a package lays it out under /usr, for the
# commands that run the programs at their fixed paths. Source it, then:
#
#   build_and_stage SOURCE BUILD [CMAKE_ARG]...
#       configures SOURCE in BUILD with the CMake arguments, builds it, and installs it into
#       BUILD/stage (DESTDIR, prefix /usr), for tools/run-installed.sh --layer BUILD/stage.
#       Each step's output goes to a log in BUILD; a step that fails stops there.
#   run_logged LOG COMMAND...
#       runs COMMAND with its output in LOG; when it fails, shows the end of LOG and returns 1.

run_logged() {
  local log=$1
  shift
  if ! "$@" >"$log" 2>&1; then
    echo " Error ! $* failed; the end of $log:" >&2
    tail -n 40 "$log" >&2
    return 1
  fi
}

build_and_stage() {
  local source=$1 build=$2
  shift 2
  mkdir -p "$build"
  echo " Building $source in $build (log: $build/build.log)"
  run_logged "$build/configure.log" cmake -S "$source" -B "$build" "$@" || return 1
  run_logged "$build/build.log" cmake --build "$build" -j "$(nproc)" || return 1
  rm -rf "$build/stage"
  run_logged "$build/install.log" env DESTDIR="$build/stage" cmake --install "$build" --prefix /usr
}
