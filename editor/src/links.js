// Preview cards below paragraphs that hold nothing but a web address. The
// page fetches nothing: every page, oEmbed record and picture comes from the
// host ("link-preview" out, linkPreviewReceived back), and what comes back
// is read as data only (texts as text, pictures only as data URLs).
import { Plugin, PluginKey, TextSelection } from '@milkdown/kit/prose/state';
import { Decoration, DecorationSet } from '@milkdown/kit/prose/view';
import { closeHistory } from '@milkdown/kit/prose/history';
import { $prose } from '@milkdown/kit/utils';
import { text } from './host.js';
import { changedBlocks } from './changed-blocks.js';

export const LINK_PREVIEWS = new PluginKey('tavrik-link-previews');
const PARAGRAPH_LIMIT = 100;
const CACHE_LIMIT = 128;
const OUTSTANDING = 4;
const WAIT_MS = 15000;
const LIMITS = { title: 240, description: 400, site: 80, author: 120 };
const PICTURE = /^data:image\/(?:png|jpeg|webp|gif|avif);base64,/;
const SVG = 'http://www.w3.org/2000/svg';

// The normalised form of a web address: http or https, a host, no user name
// or password; null for anything else.
export function webAddress(value, base) {
  if (typeof value !== 'string') return null;
  let url;
  try {
    url = base === undefined ? new URL(value) : new URL(value, base);
  } catch {
    return null;
  }
  if (base === undefined && !/^https?:\/\/\S+$/i.test(value)) return null;
  if (url.protocol !== 'http:' && url.protocol !== 'https:') return null;
  if (!url.hostname || url.username || url.password) return null;
  return url.href;
}

const clean = (value, limit) => (typeof value === 'string' ? value.replace(/\s+/g, ' ').trim().slice(0, limit) : '');

// The link paragraphs of a document: directly in it or in a column. Found
// once per document: the decorations and the fetches after each update ask
// for them, and a long note has thousands of blocks. Those of a document
// after a change are those of the one asked for before it, but in the
// blocks the change touched (see followingLinks).
const linksOf = new WeakMap(); // document -> its link paragraphs
let lastLinks = null; // { doc, found }: the document asked for last
export function linkParagraphs(doc) {
  let found = linksOf.get(doc);
  if (!found) {
    found = (lastLinks && followingLinks(lastLinks, doc)) ?? allLinkParagraphs(doc);
    linksOf.set(doc, found);
  }
  lastLinks = { doc, found };
  return found;
}

// The link paragraphs of `doc`, from those (`found`) of `before`: the ones
// before the changed blocks as they were, the ones after them moved, and
// the changed blocks looked at. Null when that cannot be told: the list of
// `before` stopped at the limit, so the ones past it are not known.
function followingLinks({ doc: before, found: was }, doc) {
  if (was.length >= PARAGRAPH_LIMIT) return null;
  let changed;
  try {
    changed = changedBlocks(before, doc);
  } catch {
    return null;
  }
  if (!changed) return was;
  const shift = changed.after.to - changed.before.to;
  const found = was.filter((link) => link.pos < changed.before.from);
  let { index, offset } = doc.content.findIndex(changed.after.from);
  for (; index < doc.childCount && offset < changed.after.to; index++) {
    const child = doc.child(index);
    visitLinkParagraph(child, offset, found);
    offset += child.nodeSize;
  }
  for (const link of was) if (link.pos >= changed.before.to) found.push(shift ? { ...link, pos: link.pos + shift } : link);
  return found.length > PARAGRAPH_LIMIT ? found.slice(0, PARAGRAPH_LIMIT) : found;
}

// Every link paragraph of a document, up to the limit, each block looked at.
export function allLinkParagraphs(doc) {
  const found = [];
  doc.forEach((child, offset) => {
    if (found.length < PARAGRAPH_LIMIT) visitLinkParagraph(child, offset, found);
  });
  return found.length > PARAGRAPH_LIMIT ? found.slice(0, PARAGRAPH_LIMIT) : found;
}

// Adds the link paragraph that `child` at `pos` is (or those of its columns)
// to `found`.
function visitLinkParagraph(child, pos, found) {
  if (child.type.name === 'tavrik_columns') {
    child.forEach((column, columnOffset) => column.forEach((inner, innerOffset) => visitLinkParagraph(inner, pos + 1 + columnOffset + 1 + innerOffset, found)));
    return;
  }
  if (child.type.name !== 'paragraph' || child.childCount !== 1 || !child.firstChild.isText) return;
  const textNode = child.firstChild;
  const link = textNode.marks.find((m) => m.type.name === 'link');
  const href = link ? webAddress(link.attrs.href) : webAddress(textNode.text.trim());
  if (href) found.push({ href, label: textNode.text, pos, size: child.nodeSize });
}

// ----- The video service.

const VIDEO_HOSTS = new Set(['youtube.com', 'm.youtube.com', 'music.youtube.com', 'youtube-nocookie.com']);
const VIDEO_ID = /^[A-Za-z0-9_-]{11}$/;

export function videoPreset(href) {
  const url = new URL(href);
  const host = url.hostname.toLowerCase().replace(/^www\./, '');
  let id = null;
  const segments = url.pathname.split('/').filter(Boolean);
  if (host === 'youtu.be') id = segments[0] ?? null;
  else if (VIDEO_HOSTS.has(host)) {
    if (segments[0] === 'watch') id = url.searchParams.get('v');
    else if (['shorts', 'embed', 'live', 'v'].includes(segments[0])) id = segments[1] ?? null;
  }
  if (!id || !VIDEO_ID.test(id)) return null;
  const watch = `https://www.youtube.com/watch?v=${id}`;
  return {
    endpoint: `https://www.youtube.com/oembed?format=json&url=${encodeURIComponent(watch)}`,
    image: `https://i.ytimg.com/vi/${id}/hqdefault.jpg`,
    site: 'YouTube',
    video: true,
  };
}

// ----- Reading fetched data.

function metaValue(doc, names) {
  const metas = [...doc.querySelectorAll('meta')];
  for (const name of names) {
    for (const meta of metas) {
      const key = ['property', 'name', 'itemprop'].some((attribute) => (meta.getAttribute(attribute) ?? '').toLowerCase() === name);
      const content = (meta.getAttribute('content') ?? '').trim();
      if (key && content) return content;
    }
  }
  return '';
}

const relWords = (element) => (element.getAttribute('rel') ?? '').toLowerCase().split(/\s+/);

export function readPage(html, address) {
  const doc = new DOMParser().parseFromString(html, 'text/html');
  const baseElement = doc.querySelector('base[href]');
  const base = (baseElement && webAddress(baseElement.getAttribute('href'), address)) || address;
  const resolve = (value) => (value ? webAddress(value, base) : null);
  let image = null;
  for (const name of ['og:image:secure_url', 'og:image', 'og:image:url', 'twitter:image', 'twitter:image:src', 'image']) {
    image = resolve(metaValue(doc, [name]));
    if (image) break;
  }
  if (!image) {
    const link = [...doc.querySelectorAll('link[href]')].find((l) => relWords(l).includes('image_src'));
    image = link ? resolve(link.getAttribute('href')) : null;
  }
  const oembedLink = [...doc.querySelectorAll('link[href]')].find((l) => relWords(l).includes('alternate')
    && (l.getAttribute('type') ?? '').split(';')[0].trim().toLowerCase() === 'application/json+oembed');
  return {
    title: clean(metaValue(doc, ['og:title', 'twitter:title']) || doc.querySelector('title')?.textContent || '', LIMITS.title),
    description: clean(metaValue(doc, ['og:description', 'twitter:description', 'description']), LIMITS.description),
    site: clean(metaValue(doc, ['og:site_name']), LIMITS.site),
    image,
    video: metaValue(doc, ['og:type']).toLowerCase().startsWith('video'),
    oembed: oembedLink ? resolve(oembedLink.getAttribute('href')) : null,
  };
}

function readOembed(record, base) {
  if (!record || typeof record !== 'object') return {};
  const at = webAddress(record.url) ?? base;
  const resolve = (value) => (typeof value === 'string' && value ? webAddress(value, at) : null);
  return {
    title: clean(record.title, LIMITS.title),
    description: clean(record.description, LIMITS.description),
    site: clean(record.provider_name, LIMITS.site),
    author: clean(record.author_name, LIMITS.author),
    image: resolve(record.thumbnail_url) ?? (record.type === 'photo' ? resolve(record.url) : null),
    video: record.type === 'video',
  };
}

// ----- The controller.

export class LinkPreviews {
  constructor({ post, generation }) {
    this.post = post;
    this.generation = generation;
    this.enabled = true;
    this.documentKey = null;
    this.view = null;
    this.cache = new Map();
    this.version = 0;
    this.nextId = 1;
    this.pending = new Map(); // id -> { generation, done, timer }
    this.queue = [];
    this.active = 0;
    this.session = 0; // counts the documents shown
    this.plugin = $prose(() => this.createPlugin());
  }

  setEnabled(flag) {
    const enabled = flag !== false;
    if (enabled === this.enabled) return;
    this.enabled = enabled;
    this.redraw();
  }

  // Only with the document the page shows next: its cards are drawn with it,
  // and those of the note left are not drawn again for the new key. What
  // the note left still waits for is given up (its addresses are asked for
  // again when it is shown again); what came is kept.
  setSession(key) {
    if (key === this.documentKey) return;
    this.documentKey = key;
    this.session += 1;
    for (const job of this.queue.splice(0)) job.resolve({});
    for (const request of [...this.pending.values()]) request.done({});
  }

  refresh() {
    this.redraw();
  }

  received(id, generation, answer) {
    const request = this.pending.get(id);
    if (!request || generation !== request.generation) return;
    request.done(answer && typeof answer === 'object' ? answer : {});
  }

  redraw() {
    this.version += 1;
    const view = this.view;
    if (view) view.dispatch(view.state.tr.setMeta(LINK_PREVIEWS, this.version).setMeta('addToHistory', false));
  }

  // ----- Requests.

  request(href, name) {
    return new Promise((resolve) => {
      this.queue.push({ href, name, resolve });
      this.pump();
    });
  }

  pump() {
    while (this.active < OUTSTANDING && this.queue.length) {
      const job = this.queue.shift();
      this.active += 1;
      const id = this.nextId++;
      let finished = false;
      const done = (answer) => {
        if (finished) return;
        finished = true;
        const request = this.pending.get(id);
        if (request) clearTimeout(request.timer);
        this.pending.delete(id);
        this.active -= 1;
        job.resolve(answer);
        this.pump();
      };
      const timer = setTimeout(() => done({}), WAIT_MS);
      this.pending.set(id, { generation: this.generation(), done, timer });
      try {
        if (this.post('link-preview', { request_id: id, href: job.href, name: job.name }) === false) done({});
      } catch {
        done({});
      }
    }
  }

  remember(href, record) {
    this.cache.delete(href);
    this.cache.set(href, record);
    while (this.cache.size > CACHE_LIMIT) this.cache.delete(this.cache.keys().next().value);
  }

  async fetch(href) {
    if (this.cache.has(href)) return;
    const record = { loading: true, title: '', description: '', site: '', author: '', image: null, video: false, oembed: null };
    const preset = videoPreset(href);
    if (preset) Object.assign(record, preset);
    this.remember(href, record);
    const view = this.view;
    const session = this.session;
    // Given up: the record goes, unless the address was asked for again.
    const gone = () => {
      if (this.view === view && view && this.session === session) return false;
      if (this.cache.get(href) === record) this.cache.delete(href);
      return true;
    };
    const answer = await this.request(preset?.endpoint ?? href, 'page');
    if (gone()) return;
    try {
      const take = (values, onlyEmpty = false) => {
        for (const [key, value] of Object.entries(values)) {
          if (!value) continue;
          if (onlyEmpty && record[key]) continue;
          record[key] = value;
        }
      };
      if (answer.oembed) {
        take(readOembed(answer.oembed, href));
      } else if (typeof answer.html === 'string') {
        const page = readPage(answer.html, webAddress(answer.url) ?? href);
        Object.assign(record, page);
        if (page.oembed && (!record.image || !record.title)) {
          const extra = await this.request(page.oembed, 'page');
          if (gone()) return;
          take(readOembed(extra.oembed, href), true);
        }
      }
      if (preset) {
        record.video = true;
        if (!record.site) record.site = preset.site;
        if (!record.image) record.image = preset.image;
      }
    } catch {
      // A page that cannot be read leaves what is known.
    }
    record.loading = false;
    this.redraw();
    if (record.image && !PICTURE.test(record.image)) {
      const picture = await this.request(record.image, 'image');
      if (gone()) return;
      record.image = typeof picture.image === 'string' && PICTURE.test(picture.image) ? picture.image : null;
      this.redraw();
    }
  }

  destroyed() {
    this.view = null;
    for (const request of [...this.pending.values()]) request.done({});
    for (const job of this.queue.splice(0)) job.resolve({});
    this.cache.clear();
  }

  // ----- Drawing.

  card(link, record, editable, view) {
    const card = document.createElement('div');
    card.className = record.video ? 'tavrik-link-card tavrik-link-video' : 'tavrik-link-card';
    card.contentEditable = 'false';
    card.setAttribute('role', 'group');
    card.setAttribute('aria-label', text('Link preview', 'Podgląd linku'));
    if (editable) {
      const actions = document.createElement('div');
      actions.className = 'tavrik-link-actions';
      const remove = document.createElement('button');
      remove.type = 'button';
      const label = text('Delete link', 'Usuń link');
      remove.title = label;
      remove.setAttribute('aria-label', label);
      remove.append(icon('M3 6h18M8 6V4h8v2M5 6l1 15h12l1-15M10 10v7M14 10v7'));
      remove.addEventListener('mousedown', (event) => event.preventDefault());
      remove.addEventListener('click', (event) => {
        event.preventDefault();
        if (!view.editable) return;
        const end = findCard(view, card);
        if (end == null) return;
        const $end = view.state.doc.resolve(end);
        const before = $end.nodeBefore;
        if (!before) return;
        const found = linkParagraphs(view.state.doc).find((l) => l.pos === end - before.nodeSize && l.href === link.href);
        if (found) view.dispatch(closeHistory(view.state.tr.delete(found.pos, found.pos + found.size)).scrollIntoView());
      });
      actions.append(remove);
      card.append(actions);
    }
    const anchor = document.createElement('a');
    anchor.className = 'tavrik-link-content';
    anchor.href = link.href;
    anchor.addEventListener('click', (event) => {
      event.preventDefault();
      event.stopPropagation();
      this.post('open-note-link', { href: link.href });
    });
    const body = document.createElement('span');
    body.className = 'tavrik-link-text';
    const host = new URL(link.href).hostname.replace(/^www\./, '');
    const span = (className, value) => {
      const element = document.createElement('span');
      element.className = className;
      element.textContent = value;
      return element;
    };
    body.append(span('tavrik-link-site', record.site || host));
    if (record.author) body.append(span('tavrik-link-author', record.author));
    const title = document.createElement('strong');
    const label = link.label.trim();
    title.textContent = record.title || (label && label !== link.href && webAddress(label) !== link.href ? label : host);
    body.append(title);
    const description = record.description
      || (record.loading ? text('Loading preview…', 'Wczytywanie podglądu…') : record.video ? '' : text('Open website', 'Otwórz stronę'));
    if (description) body.append(span('tavrik-link-description', description));
    anchor.append(body);
    if (typeof record.image === 'string' && PICTURE.test(record.image)) {
      const media = document.createElement('span');
      media.className = 'tavrik-link-media';
      const image = document.createElement('img');
      image.alt = '';
      image.loading = 'lazy';
      image.addEventListener('error', () => media.remove());
      image.src = record.image;
      media.append(image);
      if (record.video) {
        const play = document.createElement('span');
        play.className = 'tavrik-link-play';
        play.setAttribute('aria-hidden', 'true');
        const svg = document.createElementNS(SVG, 'svg');
        svg.setAttribute('viewBox', '0 0 24 24');
        const path = document.createElementNS(SVG, 'path');
        path.setAttribute('d', 'M8 5v14l11-7z');
        svg.append(path);
        play.append(svg);
        media.append(play);
      }
      anchor.append(media);
    }
    card.append(anchor);
    return card;
  }

  decorations(state, editable) {
    if (!this.enabled) return DecorationSet.empty;
    const decorations = linkParagraphs(state.doc).map((link) => {
      const record = this.cache.get(link.href) ?? { loading: true, title: '', description: '', site: '', author: '', image: null, video: false };
      const end = link.pos + link.size;
      const key = JSON.stringify([this.documentKey, end, link.href, link.label, editable, record.loading, record.title,
        record.description, record.site, record.author, record.image, record.video]);
      return Decoration.widget(end, (view) => this.card(link, record, editable, view), {
        key, side: -1, stopEvent: () => true, ignoreSelection: true,
      });
    });
    return DecorationSet.create(state.doc, decorations);
  }

  schedule(view) {
    queueMicrotask(() => {
      if (!this.enabled || this.view !== view) return;
      const fresh = linkParagraphs(view.state.doc).filter((link) => !this.cache.has(link.href));
      for (const link of fresh) this.fetch(link.href);
      // New records (a video's preset) show at once.
      if (fresh.length) this.redraw();
    });
  }

  // Backspace at the start of the paragraph after a link paragraph deletes
  // the link paragraph (and so its card).
  deleteBefore(view) {
    if (!this.enabled || !view.editable || view.composing) return false;
    const { selection } = view.state;
    if (!selection.empty) return false;
    const $from = selection.$from;
    if ($from.parent.type.name !== 'paragraph' || $from.parentOffset !== 0) return false;
    const start = $from.before();
    const found = linkParagraphs(view.state.doc).find((l) => l.pos + l.size === start);
    if (!found) return false;
    view.dispatch(closeHistory(view.state.tr.delete(found.pos, start)).scrollIntoView());
    view.dispatch(closeHistory(view.state.tr));
    return true;
  }

  paste(view, event) {
    if (!this.enabled || !view.editable || view.composing) return false;
    const plain = event.clipboardData?.getData('text/plain') ?? '';
    const address = plain.trim();
    const href = webAddress(address);
    if (!href) return false;
    const { state } = view;
    const { $from, $to } = state.selection;
    if ($from.depth !== 1 || $from.parent.type.name !== 'paragraph' || !$from.sameParent($to)) return false;
    const paragraph = $from.parent;
    const whole = paragraph.content.size === 0 || ($from.parentOffset === 0 && $to.parentOffset === paragraph.content.size);
    if (!whole) return false;
    const { schema } = state;
    const from = $from.before();
    const linked = schema.nodes.paragraph.create(null, schema.text(address, [schema.marks.link.create({ href })]));
    const tr = state.tr.replaceWith(from, from + paragraph.nodeSize, [linked, schema.nodes.paragraph.create()]);
    tr.setSelection(TextSelection.create(tr.doc, from + linked.nodeSize + 1)).scrollIntoView();
    view.dispatch(tr);
    view.focus();
    event.preventDefault();
    return true;
  }

  createPlugin() {
    return new Plugin({
      key: LINK_PREVIEWS,
      view: (view) => {
        this.view = view;
        this.schedule(view);
        return {
          update: (next) => {
            this.view = next;
            this.schedule(next);
          },
          destroy: () => this.destroyed(),
        };
      },
      props: {
        decorations: (state) => this.decorations(state, this.view?.editable ?? true),
        // DOM handlers run before every plugin's key and paste handlers (the
        // kit's Backspace would join the paragraphs first).
        handleDOMEvents: {
          keydown: (view, event) => {
            if (event.key !== 'Backspace' || event.altKey || event.ctrlKey || event.metaKey) return false;
            if (!this.deleteBefore(view)) return false;
            event.preventDefault();
            return true;
          },
          paste: (view, event) => this.paste(view, event),
          beforeinput: (view, event) => {
            if (event.inputType !== 'deleteContentBackward' || !event.cancelable) return false;
            if (!this.deleteBefore(view)) return false;
            event.preventDefault();
            return true;
          },
        },
      },
    });
  }
}

function icon(d) {
  const svg = document.createElementNS(SVG, 'svg');
  svg.setAttribute('viewBox', '0 0 24 24');
  svg.setAttribute('aria-hidden', 'true');
  const path = document.createElementNS(SVG, 'path');
  path.setAttribute('d', d);
  svg.append(path);
  return svg;
}

// The document position just after the card's paragraph.
function findCard(view, card) {
  try {
    return view.posAtDOM(card, 0);
  } catch {
    return null;
  }
}
