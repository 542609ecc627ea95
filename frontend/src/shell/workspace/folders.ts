// What the first-run screen and the settings dialog share about workspace folders: where
// a new workspace goes, how its parent folder is chosen through the desktop shell, and
// how a failure reads.
import { useState } from 'react';
import { isDesktopShell, pickFolder } from '../../api';
import { asError, errorText } from '../../components/ui/errorText';
import { translateText } from '../../i18n/translate';

// "parent/name" with one trailing separator of the parent dropped.
export function joinTarget(parent: string, name: string): string {
  return `${parent.replace(/[/\\]$/, '')}/${name}`;
}

// The text of a failure: the message the back end or the shell gave, whatever shape it
// arrived in, never a dump of the value; a plain-text rejection as it is.
export function setupFailureText(failure: unknown): string {
  return errorText(asError(failure));
}

// The folder a new workspace is created in. Outside the desktop shell nothing is asked
// and `onOutside` gets the reason; a failed question goes to `onFailure`.
export function useParentFolder(onOutside: (text: string) => void, onFailure: (text: string) => void) {
  const [parent, setParent] = useState<string | null>(null);
  const chooseParent = async () => {
    if (!isDesktopShell()) {
      onOutside('请在暖邻桌面应用中选择保存位置。');
      return;
    }
    try {
      const folder = await pickFolder(translateText('选择暖邻仓库的保存位置'));
      if (folder) setParent(folder);
    } catch (failure) {
      onFailure(setupFailureText(failure));
    }
  };
  return { parent, chooseParent };
}
