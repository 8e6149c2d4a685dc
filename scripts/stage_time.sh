# Sourced by the build and CI scripts: `psx_stage NAME COMMAND...` runs the
# command and prints how long it took, so a change that makes a stage slower
# shows in every CI log. The command's exit code is passed on.
psx_stage() {
  local name=$1 start=$SECONDS status=0
  shift
  "$@" || status=$?
  echo "stage ${name}: $((SECONDS - start)) s" >&2
  return $status
}
