// The bridge to the back end, installed as the page's script starts: main.tsx imports this
// module before any other, so the worker that makes the calls and parses the answers starts
// while the rest of the page's code is evaluated. Installed after it, the worker started
// only once the frame's first render and paint had freed the page's thread, and the first
// calls (the workspace status, the start page's loads) waited for it.
import { currentBridge } from './bridge';
import { installHttpBridge } from './http';
import { installNativeAnswerReader } from './nativeAnswers';

installHttpBridge();
installNativeAnswerReader(currentBridge());
