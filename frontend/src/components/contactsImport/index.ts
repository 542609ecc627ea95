export { ContactsImportDialog } from './ContactsImportDialog';
export { useContactsImport, type ContactsImportState } from './useContactsImport';
