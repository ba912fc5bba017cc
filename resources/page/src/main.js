import './app.css';
import { registerFonts } from './lib/fonts.js';
import { pluginStore } from './lib/PluginStore.js';
import EditorApp from './components/EditorApp.svelte';

registerFonts();

const app = new EditorApp({ target: document.getElementById('app') });

// The plug-in's scripts call this to deliver their messages.
window.receiveJUCEMessage = (text) => pluginStore.receiveJUCEMessage(text);

export default app;
