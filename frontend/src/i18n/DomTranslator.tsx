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

export function translateTree(node: Node, english: boolean): void {
  if (node.nodeType === Node.TEXT_NODE) {
    translateTextNode(node, english);
    return;
  }
  if (node.nodeType !== Node.ELEMENT_NODE) return;
  // A walker visits the elements and texts in document order without recursion.
  const walker = document.createTreeWalker(node, NodeFilter.SHOW_ELEMENT | NodeFilter.SHOW_TEXT);
  for (let next: Node | null = walker.currentNode; next; next = walker.nextNode()) {
    if (next.nodeType === Node.TEXT_NODE) translateTextNode(next, english);
    else translateAttributes(next as Element, english);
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
        else if (record.type === 'attributes') translateAttributes(record.target as Element, english);
        else record.addedNodes.forEach((added) => translateTree(added, english));
      }
    });
    observer.observe(root, {
      subtree: true,
      childList: true,
      characterData: true,
      attributes: true,
      attributeFilter: [...TRANSLATED_ATTRIBUTES],
    });
    return () => observer.disconnect();
  }, [language]);
  return null;
}
