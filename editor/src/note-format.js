// The note format's comment prefixes, taken at build time from the note
// format library so that page and host agree (see build.mjs).
/* global TAVRIK_NOTE_FORMAT */
export const NOTE_FORMAT = TAVRIK_NOTE_FORMAT;
