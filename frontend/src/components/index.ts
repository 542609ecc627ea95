// The shared building blocks of every view.
export { Modal, type ModalProps } from './Modal';
export { DeleteDialog, type DeleteDialogProps } from './DeleteDialog';
export { confirmAction, type ConfirmOptions } from './confirm';
export { showPageToast, Toast, usePageToasts, useToast, type ToastState, type ToastTone } from './Toast';
export { EmptyState } from './EmptyState';
export { SearchInput } from './SearchInput';
export { FileField, type FileFieldProps } from './FileField';
export { DateTimeField } from './DateTimeField';
export { OrganizationPicker, PersonPicker, ProjectPicker } from './pickers';
export { errorText } from './errorText';
export { daysFromNowAtNine, toIsoOrNull, toLocalInputValue, tomorrowAtNine, uniqueNumericIds } from './dates';
export { PROJECT_CATEGORIES, PROJECT_STATUSES, projectStatusLabel } from './projects';
export { PageHeader, type PageHeaderProps } from './PageHeader';
export {
  AVATAR_ACCEPT,
  BUILTIN_AVATARS,
  avatarIndex,
  normalizeAvatarValue,
  prepareAvatarUpload,
  resolveAvatarImage,
  type AvatarPreset,
} from './avatars';
export {
  SOCIAL_PLATFORMS,
  accountDisplayLabel,
  legacyHandlesFromAccounts,
  mergeSocialAccounts,
  normalizeSocialAccount,
  platformLabel,
  type SocialAccount,
} from './socialAccounts';
export { copyText, resolveContactLink, type ContactLink } from './contactLinks';
export { PersonAvatar, type AvatarSize } from './PersonAvatar';
export { ContactActions, type ContactActionsProps } from './ContactActions';
export { ScalePicker } from './ScalePicker';
export { RelationTypeField } from './RelationTypeField';
export { NO_RELATION_TYPES, relationTypeNames } from './relationTypes';
export { TagChips, type TagChip } from './TagChips';
export { confirmDiscard } from './discard';
export { INTERACTION_TYPES, MOOD_TAGS, REMINDER_TYPES, moodEmoji } from './activityForms';
export { InteractionDialog, type InteractionDialogProps } from './InteractionDialog';
export { ReminderDialog, type ReminderDialogProps } from './ReminderDialog';
export { ContactReminderDialogs, dialogOutcome } from './ContactReminderDialogs';
export {
  HealthGauge,
  INTERACTIONS_FILTER_EVENT,
  PersonDetailDialog,
  PersonProfileView,
  RelationshipDialog,
  type PersonDetailDialogProps,
  type PersonProfile,
} from './personDetail';
export { SideDrawer, EmbeddedDrawerSection, DRAWER_EXIT_MS, type SideDrawerProps } from './SideDrawer';
export { OrganizationDrawer, type OrganizationDrawerProps } from './OrganizationDrawer';
export { OrganizationEditor } from './OrganizationEditor';
export { TagDrawer, type TagDrawerProps } from './TagDrawer';
export { TagEditor } from './TagEditor';
export { ProjectDrawer, type ProjectDrawerProps, type ProjectProfile } from './ProjectDrawer';
export { ProjectLocalGraph } from './ProjectLocalGraph';
export { RecordPair, RecordText, joinParts, organizationFactsView, recordNames, recordText } from './RecordText';
