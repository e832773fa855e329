// The page's line icons: drawings from Lucide, built as inline SVG.
import {
  AppWindow, ArrowUpRight, Brain, Check, ChevronRight, CircleAlert, Clock, Copy, Download,
  ExternalLink, FilePen, FilePlus, FileText, FolderCode, FolderTree, GitCommitHorizontal, Hammer,
  Laptop, LayoutGrid, ListChecks, LoaderCircle, Lock, MessageCircle, MessageCircleQuestion,
  Paperclip, Play, RefreshCw, Rocket, RotateCw, Search, Send, ShieldCheck, Sparkles, Square,
  SquareTerminal, Trash2, Undo2, User, Users, X,
} from 'lucide';

const ICONS = {
  AppWindow, ArrowUpRight, Brain, Check, ChevronRight, CircleAlert, Clock, Copy, Download,
  ExternalLink, FilePen, FilePlus, FileText, FolderCode, FolderTree, GitCommitHorizontal, Hammer,
  Laptop, LayoutGrid, ListChecks, LoaderCircle, Lock, MessageCircle, MessageCircleQuestion,
  Paperclip, Play, RefreshCw, Rocket, RotateCw, Search, Send, ShieldCheck, Sparkles, Square,
  SquareTerminal, Trash2, Undo2, User, Users, X,
};

const SVG_NS = 'http://www.w3.org/2000/svg';

export const ICON_NAMES = Object.keys(ICONS);

/** An SVG element of 16 by 16 pixels with the class "icon"; unknown names draw Square. */
export function icon(name) {
  const node = ICONS[name] ?? ICONS.Square;
  const svg = document.createElementNS(SVG_NS, 'svg');
  const attrs = {
    width: '16', height: '16', viewBox: '0 0 24 24', fill: 'none', stroke: 'currentColor',
    'stroke-width': '2', 'stroke-linecap': 'round', 'stroke-linejoin': 'round',
    'aria-hidden': 'true', class: 'icon', 'data-name': ICONS[name] ? name : 'Square',
  };
  for (const [k, v] of Object.entries(attrs)) svg.setAttribute(k, v);
  for (const [tag, childAttrs] of node) {
    const child = document.createElementNS(SVG_NS, tag);
    for (const [k, v] of Object.entries(childAttrs)) child.setAttribute(k, String(v));
    svg.appendChild(child);
  }
  return svg;
}

/** Puts the named icon in front of the content of every element with a data-icon attribute. */
export function applyIcons(root) {
  for (const el of root.querySelectorAll('[data-icon]')) {
    el.prepend(icon(el.dataset.icon));
  }
}
