#!/bin/sh
# Runs a command with the whole process on one core: the first this shell
# may use.
cpu=$(taskset -pc $$ | sed 's/.*: *//; s/[-,].*//')
exec taskset -c "$cpu" "$@"
