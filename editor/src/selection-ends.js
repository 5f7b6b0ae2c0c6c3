// The page selection's two ends as the engine holds them. A handler that
// last ran with the selection where it is now has nothing new to do on a
// selectionchange: the engine reports a typed character's caret move after
// the frame that drew the character (and the handler with it), and asking
// for another frame for nothing costs a frame's work, which includes the
// engine's reading of the whole editing host's text for the input method.
export function domSelectionEnds(selection = document.getSelection()) {
  if (!selection) return null;
  return { anchorNode: selection.anchorNode, anchorOffset: selection.anchorOffset, focusNode: selection.focusNode, focusOffset: selection.focusOffset };
}

export function sameSelectionEnds(a, b) {
  if (!a || !b) return a === b;
  return a.anchorNode === b.anchorNode && a.anchorOffset === b.anchorOffset && a.focusNode === b.focusNode && a.focusOffset === b.focusOffset;
}
