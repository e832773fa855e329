import 'katex/dist/katex.min.css';
import '@xterm/xterm/css/xterm.css';
import 'highlight.js/styles/github.css';
import './style.css';
import { appVersion } from './bridge.js';

const versionEl = document.getElementById('version');
appVersion().then((v) => { versionEl.textContent = `Orvane desktop v${v}`; }, () => {});
