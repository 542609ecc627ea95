export { ArchivePanel, type ArchivePanelProps } from './ArchivePanel';
export { ArchivePreviewBody } from './ArchivePreviewBody';
export * from './archiveRules';
