// The page's side of the host channel, its texts in two languages and its
// error reporting.

export const scope = () => (typeof window.TAVRIK_EDITOR_SCOPE === 'string' && window.TAVRIK_EDITOR_SCOPE) || 'document';

let generation = Number.isFinite(window.TAVRIK_GENERATION) ? window.TAVRIK_GENERATION : 0;
export const messageGeneration = () => generation;
export const setMessageGeneration = (value) => { generation = value; };

// Every message the page script posts carries the message generation and the
// scope, so that the host can drop what belongs to an older session, and the
// count of key presses the page has seen (the host's bridge counts them),
// so that the host knows whether the presses it handed over have come.
export function post(type, fields = {}) {
  postFor(generation, type, fields);
}

// As post, for the session of `sessionGeneration`: a note the page has left
// since speaks in its own session's name.
export function postFor(sessionGeneration, type, fields = {}) {
  const host = window.tavrikHost;
  if (!host || typeof host.postMessage !== 'function') return;
  const keys = typeof window.tavrikKeysSeen === 'function' ? window.tavrikKeysSeen() : undefined;
  host.postMessage(JSON.stringify({ type, ...fields, generation: sessionGeneration, scope: scope(), keys }));
}

// As post(type, { [field]: text, ...fields }), the text given as its JSON
// (`quoted`, JSON.stringify's text of it): the same message, without
// escaping a long text again.
export function postQuoted(type, field, quoted, fields = {}) {
  const host = window.tavrikHost;
  if (!host || typeof host.postMessage !== 'function') return;
  const keys = typeof window.tavrikKeysSeen === 'function' ? window.tavrikKeysSeen() : undefined;
  const rest = JSON.stringify({ ...fields, generation, scope: scope(), keys });
  host.postMessage(`{"type":${JSON.stringify(type)},${JSON.stringify(field)}:${quoted},${rest.slice(1)}`);
}

export function errorText(error) {
  if (error instanceof Error) return `${error.name === 'Error' ? 'Error' : error.name}: ${error.message}`;
  return String(error);
}

export function reportError(error) {
  post('error', { message: errorText(error) });
}

export const polish = () => window.TAVRIK_LANGUAGE === 'pl';
export const text = (english, polishText) => (polish() ? polishText : english);
