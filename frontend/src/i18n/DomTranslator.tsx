// Keeps the page under #root in the chosen language. Views render Chinese; in English every
// text node and translated attribute is rewritten in place, and the Chinese source is
// remembered (weakly, so removed nodes are not kept alive) to restore it when the language
// goes back, also where the page does not render again. After the first walk of the tree only
// the nodes an observer reports are visited.
import { useEffect } from 'react';
import { useTranslation } from 'react-i18next';
import { TRANSLATED_ATTRIBUTES, translateText } from './translate';

interface Memory {
  source: string;
  output: string;
}

const textMemory = new WeakMap<Node, Memory>();
// Until the page has once been shown in English there is nothing to restore, and Chinese
// needs no observer at all.
let everTranslated = false;
const attributeMemory = new WeakMap<Element, Map<string, Memory>>();

// The remembered pair, renewed when the page rendered a new text since the translator wrote.
function current(memory: Memory | undefined, value: string): Memory | undefined {
  if (memory && value !== memory.output && value !== memory.source) return { source: value, output: value };
  return memory;
}

function inLanguage(source: string, english: boolean): string {
  if (!english) return source;
  const trimmed = source.trim();
  if (trimmed.length === 0) return source;
  const start = source.indexOf(trimmed);
  return source.slice(0, start) + translateText(trimmed) + source.slice(start + trimmed.length);
}

function translateTextNode(node: Node, english: boolean): void {
  const value = node.nodeValue ?? '';
  if (value.trim().length === 0) return;
  const memory = current(textMemory.get(node), value);
  const source = memory ? memory.source : value;
  const output = inLanguage(source, english);
  if (!memory && output === value) return;
  textMemory.set(node, { source, output });
  if (value !== output) node.nodeValue = output;
}

function translateAttributes(element: Element, english: boolean): void {
  for (const name of TRANSLATED_ATTRIBUTES) {
    const value = element.getAttribute(name);
    if (!value) continue;
    let memories = attributeMemory.get(element);
    const memory = current(memories?.get(name), value);
    const source = memory ? memory.source : value;
    const output = english ? translateText(source) : source;
    if (!memory && output === value) continue;
    if (!memories) {
      memories = new Map();
      attributeMemory.set(element, memories);
    }
    memories.set(name, { source, output });
    if (value !== output) element.setAttribute(name, output);
  }
}

// Whether the translation mark nearest to an element (its own or an ancestor's) allows
// translating: the web's `translate="no"` marks what the page shows of the user's records
// (names, titles, notes, tags), which stay as written in every language. A record named
// like an interface word (a person called 开心, a tag called 正式) is never rewritten.
function translatable(element: Element | null): boolean {
  const marked = element?.closest('[translate]');
  return !marked || marked.getAttribute('translate') !== 'no';
}

function ownMode(element: Element, inherited: boolean): boolean {
  const mark = element.getAttribute('translate');
  return mark === null ? inherited : mark !== 'no';
}

// Walks a subtree in document order. Inside a marked subtree the language counts as Chinese,
// so a text translated before it was marked gets its source back and nothing else changes.
export function translateTree(node: Node, english: boolean): void {
  const start = node.parentElement;
  // A text area's text is what the user typed (its attributes are the interface's).
  const typed = node.nodeType === Node.TEXT_NODE && start?.tagName === 'TEXTAREA';
  const stack: [Node, boolean][] = [[node, english && !typed && translatable(start)]];
  while (stack.length > 0) {
    const [next, inherited] = stack.pop()!;
    if (next.nodeType === Node.TEXT_NODE) {
      translateTextNode(next, inherited);
      continue;
    }
    if (next.nodeType !== Node.ELEMENT_NODE) continue;
    const mode = ownMode(next as Element, inherited);
    translateAttributes(next as Element, mode);
    const inner = mode && (next as Element).tagName !== 'TEXTAREA';
    const children = next.childNodes;
    for (let index = children.length - 1; index >= 0; index -= 1) stack.push([children[index], inner]);
  }
}

export function DomTranslator() {
  const { i18n } = useTranslation();
  const language = i18n.language;
  useEffect(() => {
    const root = document.getElementById('root');
    if (!root) return undefined;
    const english = language === 'en';
    if (!english && !everTranslated) return undefined;
    everTranslated = true;
    translateTree(root, english);
    const observer = new MutationObserver((records) => {
      for (const record of records) {
        if (record.type === 'characterData') translateTree(record.target, english);
        else if (record.type === 'attributes') {
          const element = record.target as Element;
          // A mark put on or taken off changes the whole subtree; other attributes only the element.
          if (record.attributeName === 'translate') translateTree(element, english);
          else translateAttributes(element, english && translatable(element));
        } else record.addedNodes.forEach((added) => translateTree(added, english));
      }
    });
    observer.observe(root, {
      subtree: true,
      childList: true,
      characterData: true,
      attributes: true,
      attributeFilter: [...TRANSLATED_ATTRIBUTES, 'translate'],
    });
    return () => observer.disconnect();
  }, [language]);
  return null;
}
