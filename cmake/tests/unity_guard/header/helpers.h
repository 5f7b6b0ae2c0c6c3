/*
 * Defines a doubling scale with internal linkage, so each translation unit including it gets its
 * own copy.
 */
#pragma once
namespace {
int scale(int v) { return v * 2; }
}
