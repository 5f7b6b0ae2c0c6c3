/*
 * Keeps the doubling scale inside a named namespace, so callers must write one::scale to reach it.
 */
#pragma once
namespace one {
namespace {
int scale(int v) { return v * 2; }
}
}
