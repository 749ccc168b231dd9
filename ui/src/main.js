// Entry of the page script.
import baseCss from './theme.css';
import frameCss from './frame.css';
import { createApp } from './app.js';
import { appWindow } from './native.js';

const style = document.createElement('style');
style.textContent = `${baseCss}\n${frameCss}`;
document.head.appendChild(style);

createApp(document.getElementById('root'), { windowOps: appWindow });
