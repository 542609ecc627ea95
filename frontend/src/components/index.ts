// The shared building blocks of every view.
export { Modal, type ModalProps } from './Modal';
export { confirmAction, type ConfirmOptions } from './confirm';
export { Toast, useToast, type ToastState, type ToastTone } from './Toast';
export { EmptyState } from './EmptyState';
export { SearchInput } from './SearchInput';
export { DateTimeField } from './DateTimeField';
export { OrganizationPicker, PersonPicker, ProjectPicker } from './pickers';
export { errorText } from './errorText';
export { daysFromNowAtNine, toIsoOrNull, toLocalInputValue, tomorrowAtNine, uniqueNumericIds } from './dates';
export { PROJECT_CATEGORIES, PROJECT_STATUSES, projectStatusLabel } from './projects';
export { PageHeader, type PageHeaderProps } from './PageHeader';
